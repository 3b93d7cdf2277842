#include "host/posix/messages.hpp"

#include <libintl.h>

#include <string>

#include "posixfs/posixfs.hpp"

#ifndef VELKOX_LOCALEDIR
#define VELKOX_LOCALEDIR "/usr/share/locale"
#endif
// Where the install puts the catalogues, from the program's own folder.
#ifndef VELKOX_LOCALEDIR_FROM_BINDIR
#define VELKOX_LOCALEDIR_FROM_BINDIR "../share/locale"
#endif

namespace host::posix {

namespace {

constexpr const char* kDomain = "velkox";

// The install's share/locale from the program's folder (the package's and an
// unpacked tarball's alike), else the build tree's locale/ beside the
// program, else the folder the package installs.
std::string CatalogueFolder() {
  if (const std::string folder = posixfs::ProgramFolder(); !folder.empty()) {
    for (const std::string& candidate :
         {folder + VELKOX_LOCALEDIR_FROM_BINDIR, folder + "locale"}) {
      if (posixfs::IsDirectory(candidate)) return candidate;
    }
  }
  return VELKOX_LOCALEDIR;
}

}  // namespace

void UseMessageCatalogue() {
  ::bindtextdomain(kDomain, CatalogueFolder().c_str());
  // The program keeps its texts in UTF-8 and converts them on the way out.
  ::bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Tr(const char* english) { return ::dgettext(kDomain, english); }

std::string Fill(std::string_view pattern,
                 std::initializer_list<std::string_view> values) {
  std::string filled;
  const auto* value = values.begin();
  while (true) {
    const std::size_t at = pattern.find("%s");
    if (at == std::string_view::npos || value == values.end()) break;
    filled.append(pattern.substr(0, at)).append(*value++);
    pattern.remove_prefix(at + 2);
  }
  return filled.append(pattern);
}

}  // namespace host::posix
