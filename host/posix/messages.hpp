// The program's own texts in the player's language: written in English, and
// looked up in the message catalogue of the locale (LC_MESSAGES, LANGUAGE)
// for the text domain "velkox". The notices of the run are not among them:
// they are the same in every locale.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace host::posix {

// Finds the catalogues: beside the program as the install lays them out
// (share/locale from its bin/, so an unpacked tarball finds its own), in the
// build tree, or where the package installs them. Texts come back in UTF-8,
// whatever the locale's charset. Call once, after setlocale.
void UseMessageCatalogue();

// `english` in the player's language: its translation, or itself.
const char* Tr(const char* english);

// Marks `english` for the catalogue where it is looked up later, by Tr.
constexpr const char* Marked(const char* english) { return english; }

// `pattern` with each "%s" replaced by the next of `values`, in order.
std::string Fill(std::string_view pattern,
                 std::initializer_list<std::string_view> values);

}  // namespace host::posix
