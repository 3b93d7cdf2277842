// Entry point of the native program.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/host_services.hpp"
#include "host/posix/code_page.hpp"
#include "host/posix/desktop/desktop_face.hpp"
#include "host/posix/messages.hpp"
#include "host/posix/posix_platform.hpp"
#include "host/posix/prefix_search.hpp"
#include "patch/velkox.hpp"

#ifndef VELKOX_VERSION
#define VELKOX_VERSION "0.0.0"
#endif

namespace {

// Written in English; po/ja.po has it in Japanese.
constexpr const char* kUsage = host::posix::Marked(
    "Usage: velkox\n"
    "\n"
    "Fills bytes 0x48 to 0xDF of the game's save file Velko00.sav with 0xFF.\n"
    "The save folder is read from Wine's registry\n"
    "(HKEY_CURRENT_USER\\Software\\QUORINDALE\\VELKO\\SaveDir), which is the\n"
    "user.reg of a Wine prefix.\n"
    "\n"
    "With WINEPREFIX set, that prefix alone is used. Without it, ~/.wine and\n"
    "the launchers' prefixes are searched for one that holds this value:\n"
    "  Steam (Proton): steamapps/compatdata/*/pfx in every library\n"
    "                  (steamapps/libraryfolders.vdf) of ~/.steam/steam,\n"
    "                  ~/.steam/root and ~/.local/share/Steam (Flatpak and "
    "Snap "
    "too)\n"
    "  Lutris: the prefix in ~/.config/lutris/games/ and "
    "~/.local/share/lutris/games/\n"
    "          (Flatpak too), ~/Games/*\n"
    "  Bottles: ~/.local/share/bottles/bottles/* and the custom_bottles_path "
    "of\n"
    "           ~/.local/share/bottles/data.yml (Flatpak too)\n"
    "  Heroic: the winePrefix of GamesConfig/*.json in ~/.config/heroic/, "
    "and\n"
    "          winePrefix and defaultWinePrefix of its config.json (Flatpak "
    "too),\n"
    "          ~/Games/Heroic/Prefixes/* and "
    "~/Games/Heroic/Prefixes/default/*\n"
    "  PlayOnLinux: ~/.PlayOnLinux/wineprefix/*\n"
    "  CrossOver: ~/.cxoffice/*\n"
    "If ~/.wine holds the value, ~/.wine is used. If one other prefix does, "
    "that one;\n"
    "if several do, a numbered list (launcher, game, the save and when it "
    "was last\n"
    "written, path) goes to standard error and a number is read from "
    "standard input\n"
    "(an empty line, the end of input or an answer not in the list "
    "cancels).\n"
    "The prefix found is shown on standard error as \"Wine prefix: <path>\".\n"
    "If none is found, that is said and ~/.wine is used.\n"
    "\n"
    "This help, the search's lines, the list of prefixes, the file prompt and "
    "the\n"
    "report of an error follow the locale (LC_ALL, LC_MESSAGES, LANG): "
    "Japanese\n"
    "under a Japanese locale, English under any other. The notices are "
    "Japanese\n"
    "in every locale.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 cancelled, 2 usage error, 3 error (the save is "
    "unchanged),\n"
    "             4 the save was rewritten but the finish notice could not be "
    "shown\n");

// The text in the locale's charset; as it is should that charset be unknown.
std::string LocalText(const std::string& utf8) {
  try {
    return host::posix::Utf8ToCodePage(utf8);
  } catch (const host::Error&) {
    return utf8;
  }
}

// Prints to standard output; the exit status says whether all of it got out.
int PrintAndExit(const std::string& text) {
  const std::string converted = LocalText(text);
  if (std::fwrite(converted.data(), 1, converted.size(), stdout) !=
          converted.size() ||
      std::fflush(stdout) != 0) {
    return host::exit_status::kUnhandledError;
  }
  return host::exit_status::kFinished;
}

}  // namespace

int main(int argc, char** argv) {
  // The code page, and the language of the program's own lines and of the
  // system's words for errors; nothing else of the locale is used, and
  // loading all of it slows every start.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  host::posix::UseMessageCatalogue();
  // A closed output must surface as a write error, not kill the run; so
  // must a file-size limit (EFBIG), so that the store undoes its steps and
  // the run ends with its report.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return PrintAndExit(host::posix::Tr(kUsage));
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return PrintAndExit("velkox " VELKOX_VERSION "\n");
  }
  if (argc > 1) {
    const std::string text =
        LocalText(host::posix::Tr("velkox: unexpected argument: ")) + argv[1] +
        "\n" + LocalText(host::posix::Tr(kUsage));
    std::fputs(text.c_str(), stderr);
    return host::exit_status::kUsage;
  }

  // GTK's dialogs when started from a desktop, else the terminal; loaded
  // only for a desktop run. The face and the prefix found with it are the
  // run's: both go to the host.
  const auto face = host::posix::FaceOfThisRun();
  std::optional<std::string> prefix;
  {
    // The search has no registry yet; its face still shows its report.
    const auto searching = host::posix::CreatePosixPlatform({}, *face);
    host::ScopedPlatform scope(*searching);
    const int status = host::RunToExitStatus([&] {
      prefix = host::posix::SettlePrefix(
          {mVelkoX::kRegistryKey, mVelkoX::kRegistryValue,
           mVelkoX::kSaveFileName},
          *face);
    });
    if (status != host::exit_status::kFinished) return status;
  }
  const auto platform =
      host::posix::CreatePosixPlatform(std::move(prefix), *face);
  host::ScopedPlatform scope(*platform);
  return host::RunToExitStatus(mVelkoX::Main);
}
