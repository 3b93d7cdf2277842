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
#include "host/posix/posix_platform.hpp"
#include "host/posix/prefix_search.hpp"
#include "patch/velkox.hpp"

#ifndef VELKOX_VERSION
#define VELKOX_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kUsage =
    "使い方: velkox\n"
    "\n"
    "ゲームのセーブファイル Velko00.sav の 0x48 から 0xDF までを 0xFF "
    "で埋めます。\n"
    "セーブフォルダーは Wine のレジストリ "
    "(HKEY_CURRENT_USER\\Software\\QUORINDALE\\VELKO\\SaveDir)\n"
    "から読みます。レジストリは Wine プレフィックスの user.reg です。\n"
    "\n"
    "WINEPREFIX が設定されていれば、そのプレフィックスだけを使います。\n"
    "未設定なら ~/.wine "
    "とランチャーのプレフィックスからこの値を持つものを探します:\n"
    "  Steam (Proton): ~/.steam/steam、~/.steam/root、~/.local/share/Steam\n"
    "                  (Flatpak・Snap 版も) の各ライブラリ\n"
    "                  (steamapps/libraryfolders.vdf) の "
    "steamapps/compatdata/*/pfx\n"
    "  Lutris: ~/.config/lutris/games/ と ~/.local/share/lutris/games/ の "
    "prefix (Flatpak 版も)、\n"
    "          ~/Games/*\n"
    "  Bottles: ~/.local/share/bottles/bottles/* と "
    "~/.local/share/bottles/data.yml の\n"
    "           custom_bottles_path (Flatpak 版も)\n"
    "  Heroic: ~/.config/heroic/ の GamesConfig/*.json の winePrefix、"
    "config.json の\n"
    "          winePrefix と defaultWinePrefix (Flatpak 版も)、\n"
    "          ~/Games/Heroic/Prefixes/* と "
    "~/Games/Heroic/Prefixes/default/*\n"
    "  PlayOnLinux: ~/.PlayOnLinux/wineprefix/*\n"
    "  CrossOver: ~/.cxoffice/*\n"
    "~/.wine が値を持てば ~/.wine を使います。ほかに一つだけならそれを使い、\n"
    "複数あれば番号付きの一覧 (ランチャー、ゲーム、セーブと最後に書いた日時、"
    "パス) を\n"
    "標準エラーに出して標準入力から番号を読みます "
    "(空行、入力の終わり、一覧にない答えは中断)。\n"
    "見つけたプレフィックスは標準エラーに \"Wine prefix: <パス>\" "
    "と示します。\n"
    "一つもなければそう示して ~/.wine を使います。\n"
    "\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  バージョンを表示して終了します\n"
    "\n"
    "終了コード: 0 完了、1 中断、2 使い方の誤り、3 エラー "
    "(セーブは元のまま)、\n"
    "          4 セーブは書き換えたが終了の通知を表示できなかった\n";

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
  // The code page and the system's words for errors; nothing else of the
  // locale is used, and loading all of it slows every start.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  // A closed output must surface as a write error, not kill the run; so
  // must a file-size limit (EFBIG), so that the store undoes its steps and
  // the run ends with its report.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return PrintAndExit(kUsage);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return PrintAndExit("velkox " VELKOX_VERSION "\n");
  }
  if (argc > 1) {
    const std::string text = LocalText("velkox: 引数は使いません: ") + argv[1] +
                             "\n" + LocalText(kUsage);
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
