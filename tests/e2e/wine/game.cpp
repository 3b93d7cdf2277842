// The other programs that touch a save while VelkoX.exe stores it, for the
// Wine store tests: the game, which rewrites a few bytes of its save, and a
// virus scanner, which holds a file for a moment. It runs under the same Wine
// server as VelkoX.exe, so that the sharing modes meet. It says what came of
// each step on standard output, one line each:
//
//   game write --file F --offset N --marker TEXT [--after-ms N]
//        [--share none|rw] [--after-start|--after-window EXE] [--ready FILE]
//     Opens F by name for writing as a game does, sharing nothing (or read
//     and write, as the C library's fopen does), writes TEXT at offset N and
//     closes it: "written MS" or "refused ERROR MS" (MS counted from the
//     clock's start). Exit status 0 when written, 1 when refused.
//   game hold (--file F | --new-in DIR --prefix P) --ms N|forever
//        [--after-start|--after-window EXE] [--ready FILE]
//     Opens F, or the first file named P* to appear in DIR once its writer
//     has closed it, for reading with no sharing, as a scanner does, and
//     keeps it open for N ms (or until killed): "held NAME MS", then
//     "released MS"; "none" when no such file appeared while EXE ran. Held
//     for ever, when EXE first shows a window: "shown MS".
//     A hold of F starts at once, before EXE starts; its N ms count from
//     the clock's start.
//   game watch --file F --after-start|--after-window EXE [--ready FILE]
//     When F is first found open by someone else ("read MS"), when another
//     file first appears beside it ("beside MS"), when a file of another
//     last-write time first has its name ("stored MS"), and when EXE ends
//     ("ended MS"). It looks every millisecond, opening F for a moment until
//     it has seen it read.
//
// --after-start EXE waits until a process of that name runs and starts the
// clock then (else at the game's start); --after-window EXE waits further
// until that process has made its first window, which VelkoX.exe does just
// before it reads the save. --ready FILE is created once the game is ready
// to watch, so that the caller may start EXE after it.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kRefused = 1;
constexpr int kUsageError = 2;
constexpr int kSystemError = 3;
constexpr DWORD kWaitForStartMs = 60000;

struct Options {
  std::wstring mode;
  std::wstring file;
  std::wstring newIn;
  std::wstring prefix;
  std::wstring marker;
  std::wstring afterStart;
  bool afterWindow = false;
  std::wstring ready;
  DWORD share = 0;
  long long offset = -1;
  DWORD afterMs = 0;
  DWORD holdMs = 0;
  bool forever = false;
};

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                       static_cast<int>(wide.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), size, nullptr, nullptr);
  return text;
}

// Each line reaches the caller's file at once, even if the game is killed.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

HANDLE OpenWithoutSharing(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

void MarkReady(const std::wstring& path) {
  if (path.empty()) return;
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// A running process of that file name, opened to wait on; null if none.
HANDLE FindProcess(const std::wstring& name) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) {
      found = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                          FALSE, entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return found;
}

struct WindowSearch {
  DWORD processId;
  bool visibleOnly;
  bool found;
};

BOOL CALLBACK CheckWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId &&
      (!search->visibleOnly || IsWindowVisible(window))) {
    search->found = true;
  }
  return search->found ? FALSE : TRUE;
}

// A top-level window of the process: any, or a visible one.
bool HasWindow(HANDLE process, bool visibleOnly) {
  WindowSearch search{GetProcessId(process), visibleOnly, false};
  EnumWindows(CheckWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits for the process to start (and make a window, if asked); the clock
// starts then. Null on timeout.
HANDLE AwaitStart(const Options& options, Clock::time_point& clock) {
  const Clock::time_point since = Clock::now();
  HANDLE process = nullptr;
  while (process == nullptr ||
         (options.afterWindow && !HasWindow(process, false))) {
    if (process == nullptr) process = FindProcess(options.afterStart);
    if (MsSince(since) > kWaitForStartMs) {
      if (process != nullptr) CloseHandle(process);
      return nullptr;
    }
    Sleep(1);
  }
  clock = Clock::now();
  return process;
}

bool Running(HANDLE process) {
  return process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

int Write(const Options& options) {
  Clock::time_point clock = Clock::now();
  HANDLE process = nullptr;
  MarkReady(options.ready);
  if (!options.afterStart.empty()) {
    process = AwaitStart(options, clock);
    if (process == nullptr) {
      Say("no process");
      return kSystemError;
    }
  }
  Sleep(options.afterMs);
  const HANDLE file =
      CreateFileW(options.file.c_str(), GENERIC_WRITE, options.share, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    Say("refused " + std::to_string(error) + " " +
        std::to_string(MsSince(clock)));
    return kRefused;
  }
  const std::string marker = Utf8(options.marker);
  LARGE_INTEGER at{};
  at.QuadPart = options.offset;
  DWORD written = 0;
  const bool ok =
      SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
      WriteFile(file, marker.data(), static_cast<DWORD>(marker.size()),
                &written, nullptr) &&
      written == marker.size();
  const DWORD error = GetLastError();
  // The write counts once the file is closed: then the game is done with it.
  const bool closed = CloseHandle(file);
  if (!ok || !closed) {
    Say("failed " + std::to_string(error) + " " +
        std::to_string(MsSince(clock)));
    return kSystemError;
  }
  Say("written " + std::to_string(MsSince(clock)));
  if (process != nullptr) CloseHandle(process);
  return 0;
}

// The first file named prefix* in the folder that the game can open without
// sharing, that is once its writer has closed it; waits while `process`
// runs (or for a minute without one). As a scanner that scans on close: the
// file is open to others only from its writer's close to its rename, a few
// ms, so once it is seen its open is tried again without a pause until it
// succeeds or the file is gone.
HANDLE HoldNewFile(const Options& options, HANDLE process, std::wstring& name) {
  const std::wstring pattern = options.newIn + L"\\" + options.prefix + L"*";
  const Clock::time_point since = Clock::now();
  while (process != nullptr ? Running(process)
                            : MsSince(since) < kWaitForStartMs) {
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      name = entry.cFileName;
      const std::wstring path = options.newIn + L"\\" + name;
      for (unsigned tries = 1;; ++tries) {
        const HANDLE file = OpenWithoutSharing(path, GENERIC_READ);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
          break;
        }
        // Each look costs a call to the Wine server: seldom.
        if (tries % 256 == 0 && process != nullptr && !Running(process)) break;
      }
    }
    Sleep(1);
  }
  return INVALID_HANDLE_VALUE;
}

int Hold(const Options& options) {
  Clock::time_point clock = Clock::now();
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring name = options.file;
  if (!options.file.empty()) {
    file = OpenWithoutSharing(options.file, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
      Say("refused " + std::to_string(GetLastError()) + " 0");
      return kRefused;
    }
  }
  MarkReady(options.ready);
  HANDLE process = nullptr;
  if (!options.afterStart.empty()) {
    process = AwaitStart(options, clock);
    if (process == nullptr) {
      Say("no process");
      return kSystemError;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    file = HoldNewFile(options, process, name);
    if (file == INVALID_HANDLE_VALUE) {
      Say("none");
      return kRefused;
    }
  }
  Say("held " + Utf8(name) + " " + std::to_string(MsSince(clock)));
  if (options.forever && process != nullptr) {
    // The first window it shows is its notice: how long it kept trying.
    while (Running(process) && !HasWindow(process, true)) Sleep(1);
    if (Running(process)) Say("shown " + std::to_string(MsSince(clock)));
  }
  Sleep(options.forever ? INFINITE : options.holdMs);
  CloseHandle(file);
  Say("released " + std::to_string(MsSince(clock)));
  if (process != nullptr) CloseHandle(process);
  return 0;
}

int Watch(const Options& options) {
  Clock::time_point clock = Clock::now();
  MarkReady(options.ready);
  const HANDLE process = AwaitStart(options, clock);
  if (process == nullptr) {
    Say("no process");
    return kSystemError;
  }
  const auto lastWrite = [&]() -> std::uint64_t {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(options.file.c_str(), GetFileExInfoStandard,
                              &data)) {
      return 0;
    }
    return (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
           data.ftLastWriteTime.dwLowDateTime;
  };
  const std::uint64_t before = lastWrite();
  bool read = false;
  bool stored = false;
  bool beside = false;
  const std::wstring folder =
      options.file.substr(0, options.file.find_last_of(L'\\') + 1);
  const std::wstring name = options.file.substr(folder.size());
  // Any entry of the folder but the file itself.
  const auto other = [&]() {
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
      const std::wstring seen = entry.cFileName;
      found = seen != L"." && seen != L".." &&
              _wcsicmp(seen.c_str(), name.c_str()) != 0;
    } while (!found && FindNextFileW(find, &entry));
    FindClose(find);
    return found;
  };
  while (Running(process)) {
    if (!read) {
      const HANDLE file = OpenWithoutSharing(options.file, GENERIC_READ);
      if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
      } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        Say("read " + std::to_string(MsSince(clock)));
        read = true;
      }
    }
    if (!beside && other()) {
      Say("beside " + std::to_string(MsSince(clock)));
      beside = true;
    }
    if (!stored) {
      const std::uint64_t now = lastWrite();
      if (now != 0 && now != before) {
        Say("stored " + std::to_string(MsSince(clock)));
        stored = true;
      }
    }
    Sleep(1);
  }
  Say("ended " + std::to_string(MsSince(clock)));
  CloseHandle(process);
  return 0;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  if (argc < 2) return false;
  options.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::wstring name = argv[i];
    if (i + 1 >= argc) return false;
    const std::wstring value = argv[++i];
    if (name == L"--file") {
      options.file = value;
    } else if (name == L"--new-in") {
      options.newIn = value;
    } else if (name == L"--prefix") {
      options.prefix = value;
    } else if (name == L"--marker") {
      options.marker = value;
    } else if (name == L"--offset") {
      options.offset = _wtoi64(value.c_str());
    } else if (name == L"--after-ms") {
      options.afterMs = static_cast<DWORD>(_wtoi(value.c_str()));
    } else if (name == L"--ms") {
      options.forever = value == L"forever";
      options.holdMs = static_cast<DWORD>(_wtoi(value.c_str()));
    } else if (name == L"--after-start") {
      options.afterStart = value;
    } else if (name == L"--after-window") {
      options.afterStart = value;
      options.afterWindow = true;
    } else if (name == L"--ready") {
      options.ready = value;
    } else if (name == L"--share" && (value == L"none" || value == L"rw")) {
      options.share = value == L"rw" ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    } else {
      return false;
    }
  }
  if (options.mode == L"write") {
    return !options.file.empty() && options.offset >= 0 &&
           !options.marker.empty();
  }
  if (options.mode == L"hold") {
    return options.file.empty() != options.newIn.empty() &&
           (options.newIn.empty() || !options.prefix.empty());
  }
  if (options.mode == L"watch") {
    return !options.file.empty() && !options.afterStart.empty();
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(
        "usage: game write --file F --offset N --marker TEXT [--after-ms N] "
        "[--share none|rw]\n"
        "       game hold (--file F | --new-in DIR --prefix P) "
        "--ms N|forever\n"
        "       game watch --file F --after-start EXE\n"
        "  each may take [--after-start|--after-window EXE] "
        "[--ready FILE]\n",
        stderr);
    return kUsageError;
  }
  if (options.mode == L"write") return Write(options);
  if (options.mode == L"hold") return Hold(options);
  return Watch(options);
}
