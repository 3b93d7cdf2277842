// Entry point of the native program.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/host_services.hpp"
#include "host/posix/desktop/desktop_face.hpp"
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
    "から読みます。レジストリは WINEPREFIX (未設定なら ~/.wine) の user.reg "
    "です。\n"
    "\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  バージョンを表示して終了します\n"
    "\n"
    "終了コード: 0 完了、1 中断、2 使い方の誤り、3 エラー\n";

}  // namespace

int main(int argc, char** argv) {
  // The code page and the system's words for errors; nothing else of the
  // locale is used, and loading all of it slows every start.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  // A closed output must surface as a write error, not kill the run.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return host::exit_status::kFinished;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("velkox " VELKOX_VERSION);
    return host::exit_status::kFinished;
  }
  if (argc > 1) {
    std::fprintf(stderr, "velkox: 引数は使いません: %s\n%s", argv[1], kUsage);
    return host::exit_status::kUsage;
  }

  // GTK's dialogs when started from a desktop, else the terminal; loaded
  // only for a desktop run.
  const auto face = host::posix::UseWantedFace();
  const auto platform = host::CreateHostPlatform();
  host::ScopedPlatform scope(*platform);
  return host::RunToExitStatus(mVelkoX::Main);
}
