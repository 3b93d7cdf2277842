// Loads the desktop module as velkox does and asks for a choice between the
// prefixes named on the command line (prefix, registered folder, native
// folder, three arguments each). Prints the chosen number, or nothing for a
// cancel; exits 0, 1 for a cancel, 2 when the desktop face cannot be had.
#include <clocale>
#include <cstdio>
#include <vector>

#include "host/posix/desktop/desktop_face.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::fputs(
        "usage: prefix_choice_driver MODULE [PREFIX REGISTERED NATIVE]...\n",
        stderr);
    return 2;
  }
  // The parts of the locale velkox takes from the environment.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  const auto face = host::posix::DesktopFace::Load(argv[1]);
  if (!face) return 2;
  std::vector<host::posix::PrefixCandidate> candidates;
  for (int i = 2; i + 2 < argc; i += 3) {
    candidates.push_back({argv[i], argv[i + 1], argv[i + 2]});
  }
  const auto chosen = face->ChoosePrefix(candidates);
  if (!chosen) return 1;
  std::printf("%zu\n", *chosen + 1);
  return 0;
}
