// What a player reads about each Wine prefix offered for a choice, built in
// one place for the terminal and the desktop alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/face.hpp"
#include "launchers/prefixes.hpp"

namespace host::posix {

// Told when no prefix searched holds the game's registry value, named by
// `valueName`.
std::string NoPrefixText(std::string_view valueName);

// Fills in the launcher, the game the launcher records and the save's last
// write for a candidate found at `found`.
void DescribeCandidate(const launchers::FoundPrefix& found,
                       PrefixCandidate& candidate);

// Marks the candidates whose save was written last.
void MarkNewestSave(std::vector<PrefixCandidate>& candidates);

// The widest a game's name is shown, in terminal columns: with its label
// and the list's indent, well within an 80-column line.
inline constexpr std::size_t kGameNameColumns = 40;

// What each face shows of a candidate, every line in its shown form. The
// program's own words come first, on a line of their own: the launcher,
// the save and when it was last written (local time, to the minute), the
// newest marked, as "Steam — Velko00.sav 2026-12-13 10:42 (newest)" or
// "Bottles — Velko00.sav none" (in the player's language). The game's name, a
// launcher's file's text, follows on its own labelled line, escaped, its white
// space collapsed and cut to kGameNameColumns, so that it can neither push the
// program's words out of sight nor pass for them. Then the prefix's path,
// escaped.
struct CandidateLines {
  std::string summary;
  std::string game;  // "Game: Velko", or "" when the launcher names none
  std::string prefix;
};
CandidateLines ShownCandidate(const PrefixCandidate& candidate);

// The line both faces show above the candidates.
const char* ChoicePrompt();

}  // namespace host::posix
