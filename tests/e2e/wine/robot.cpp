// The robot of the Wine end-to-end tests: starts VelkoX.exe, answers every
// window it shows the way a user would, and writes what it saw to a log, one
// UTF-8 line per window:
//
//   notice <TAB> plain|icon <TAB> text (line breaks as \n)
//   dialog <TAB> owner=<title> <TAB> filter=<text> <TAB> folder=<path>
//   window <TAB> class <TAB> title      (anything else; the run is stopped)
//   exit <TAB> status
//
// Usage: robot --log FILE --exe PROGRAM --cwd DIR [--dialog cancel|PATH]...
//              [--hold FILE] [--handshake DIR] [--timeout SECONDS]
//              [--kill-after MS [--kill-from start|window]]
// Each --dialog answers one open-file dialog, in order: cancel it, or type
// the path and press OK. --hold keeps FILE open, without delete sharing, for
// the whole run. With --handshake the robot creates DIR\ready before it
// answers a window and waits until someone removes it (for screenshots).
// --kill-after ends the program with TerminateProcess that many ms after it
// started, or after it made its first window (hidden ones too) with
// --kill-from window, as a crash or a power cut would, and logs
// "killed <TAB> ms" (from that moment).
// The exit status is VelkoX's, or 100 and up when the robot itself failed.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kUsageError = 100;
constexpr int kUnexpectedWindow = 101;
constexpr int kTimedOut = 102;
constexpr int kSystemError = 103;
constexpr int kKilled = 104;

// Control ids of the system dialogs. The message box text is 0xFFFF on both
// Windows and Wine; its icon is 20 on Windows and stc1 on Wine.
constexpr int kMessageText = 0xFFFF;
constexpr int kMessageIconIds[] = {20, 0x0440};
constexpr int kFileTypeCombo = 0x0470;          // cmb1
constexpr int kFileNameCombo = 0x047C;          // cmb13
constexpr int kFileNameEdit = 0x0480;           // edt1
constexpr UINT kGetFolderPath = WM_USER + 102;  // CDM_GETFOLDERPATH
constexpr UINT kSendTimeoutMs = 5000;

struct Options {
  std::wstring log;
  std::wstring exe;
  std::wstring cwd;
  std::vector<std::wstring> dialogAnswers;
  std::wstring hold;
  std::wstring handshake;
  int timeoutSeconds = 60;
  int killAfterMs = -1;
  bool killFromWindow = false;
};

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

std::wstring Wide(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = MultiByteToWideChar(
      codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                      text.data(), size);
  return text;
}

std::string Escaped(const std::wstring& text) {
  std::string out;
  for (const char c : Utf8(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE* Receive() { return &handle_; }

 private:
  HANDLE handle_;
};

class Log {
 public:
  explicit Log(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  bool Valid() const { return file_.Valid(); }
  void Line(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file_.Get(), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
    FlushFileBuffers(file_.Get());
  }

 private:
  Handle file_;
};

// Memory in another process, for messages that answer through a pointer.
class RemoteBuffer {
 public:
  RemoteBuffer(HANDLE process, std::size_t size)
      : process_(process),
        address_(VirtualAllocEx(process, nullptr, size,
                                MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)),
        size_(size) {}
  ~RemoteBuffer() {
    if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;
  void* Address() const { return address_; }
  std::vector<char> Read() const {
    std::vector<char> bytes(size_, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(process_, address_, bytes.data(), size_, &got)) {
      bytes.clear();
    }
    return bytes;
  }

 private:
  HANDLE process_;
  void* address_;
  std::size_t size_;
};

std::wstring WindowText(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(text),
                           reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &length)) {
    return {};
  }
  return std::wstring(text, length);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  const int length = GetClassNameW(window, name, std::size(name));
  return std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG,
                      kSendTimeoutMs, &result);
  return static_cast<LRESULT>(result);
}

void PressButton(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  const WPARAM command =
      static_cast<WPARAM>(static_cast<unsigned>(id) | (BN_CLICKED << 16));
  PostMessageW(dialog, WM_COMMAND, command, reinterpret_cast<LPARAM>(button));
}

bool ShowsIcon(HWND box) {
  for (const int id : kMessageIconIds) {
    const HWND icon = GetDlgItem(box, id);
    if (icon != nullptr && IsWindowVisible(icon) &&
        Send(icon, STM_GETICON, 0, 0) != 0) {
      return true;
    }
  }
  return false;
}

// ANSI text from VelkoX's process, whose code page is UTF-8 where its
// manifest is honoured and the system's (the robot's own) where it is not.
// Strict UTF-8 first: text in another code page rarely passes for it, while
// any UTF-8 beyond ASCII would be misread as the system's.
std::wstring FromProgramCodePage(const std::string& bytes) {
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                       bytes.data(), length, nullptr, 0);
  if (size <= 0) return Wide(CP_ACP, bytes);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length,
                      text.data(), size);
  return text;
}

// The dialog's folder: CDM_GETFOLDERPATH writes it into a buffer of the
// dialog's process, in that process's ANSI code page for a dialog opened
// through GetOpenFileNameA and in UTF-16 for the wide one.
std::wstring FolderOf(HWND dialog, HANDLE process) {
  constexpr std::size_t kChars = 1024;
  RemoteBuffer buffer(process, kChars * sizeof(wchar_t));
  if (buffer.Address() == nullptr) return L"<no remote memory>";
  if (Send(dialog, kGetFolderPath, kChars,
           reinterpret_cast<LPARAM>(buffer.Address())) <= 0) {
    return L"<no folder>";
  }
  const std::vector<char> bytes = buffer.Read();
  if (bytes.size() < 2) return L"<unreadable>";
  if (bytes[0] != '\0' && bytes[1] == '\0') {
    std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), kChars);
    return wide.substr(0, wide.find(L'\0'));
  }
  const std::string ansi(bytes.data());
  return FromProgramCodePage(ansi);
}

struct Finder {
  DWORD processId;
  std::vector<HWND> windows;
};

BOOL CALLBACK Collect(HWND window, LPARAM context) {
  auto* finder = reinterpret_cast<Finder*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == finder->processId && IsWindowVisible(window)) {
    finder->windows.push_back(window);
  }
  return TRUE;
}

std::vector<HWND> VisibleWindowsOf(DWORD processId) {
  Finder finder{processId, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&finder));
  return finder.windows;
}

BOOL CALLBACK StopAtOwn(HWND window, LPARAM context) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner == *reinterpret_cast<DWORD*>(context) ? FALSE : TRUE;
}

// Any top-level window of the process, hidden or not.
bool HasWindow(DWORD processId) {
  return !EnumWindows(StopAtOwn, reinterpret_cast<LPARAM>(&processId));
}

void WaitForHandshake(const std::wstring& directory) {
  if (directory.empty()) return;
  const std::wstring ready = directory + L"\\ready";
  {
    Handle marker(CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  while (GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES) {
    Sleep(100);
  }
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring name = argv[i];
    if (i + 1 >= argc) return false;
    const std::wstring value = argv[++i];
    if (name == L"--log") {
      options.log = value;
    } else if (name == L"--exe") {
      options.exe = value;
    } else if (name == L"--cwd") {
      options.cwd = value;
    } else if (name == L"--dialog") {
      options.dialogAnswers.push_back(value);
    } else if (name == L"--hold") {
      options.hold = value;
    } else if (name == L"--handshake") {
      options.handshake = value;
    } else if (name == L"--timeout") {
      options.timeoutSeconds = _wtoi(value.c_str());
    } else if (name == L"--kill-after") {
      options.killAfterMs = _wtoi(value.c_str());
    } else if (name == L"--kill-from" &&
               (value == L"start" || value == L"window")) {
      options.killFromWindow = value == L"window";
    } else {
      return false;
    }
  }
  return !options.log.empty() && !options.exe.empty() && !options.cwd.empty();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(
        "usage: robot --log FILE --exe PROGRAM --cwd DIR "
        "[--dialog cancel|PATH]... [--hold FILE] [--handshake DIR] "
        "[--timeout SECONDS] [--kill-after MS [--kill-from start|window]]\n",
        stderr);
    return kUsageError;
  }
  Log log(options.log);
  if (!log.Valid()) return kSystemError;

  Handle held;
  if (!options.hold.empty()) {
    *held.Receive() = CreateFileW(
        options.hold.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!held.Valid()) {
      log.Line("robot\tcannot hold the file");
      return kSystemError;
    }
  }

  std::wstring commandLine = L"\"" + options.exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(options.exe.c_str(), commandLine.data(), nullptr, nullptr,
                      FALSE, 0, nullptr, options.cwd.c_str(), &startup,
                      &started)) {
    log.Line("robot\tcannot start the program: " +
             std::to_string(GetLastError()));
    return kSystemError;
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);

  std::set<HWND> answered;
  std::size_t nextAnswer = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
  const auto killAfter = std::chrono::milliseconds(options.killAfterMs);
  // The kill's clock starts now, or once the first window is seen.
  auto killClock = start;
  bool killClockStarted = options.killAfterMs >= 0 && !options.killFromWindow;
  // Wakes at the kill's time to the millisecond, not at the next poll.
  const auto nextWaitMs = [&]() -> DWORD {
    if (options.killAfterMs < 0) return 50;
    if (!killClockStarted) {
      if (!HasWindow(started.dwProcessId)) return 1;
      killClock = std::chrono::steady_clock::now();
      killClockStarted = true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            killClock + killAfter - std::chrono::steady_clock::now())
            .count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 50));
  };
  while (WaitForSingleObject(process.Get(), nextWaitMs()) == WAIT_TIMEOUT) {
    if (killClockStarted &&
        std::chrono::steady_clock::now() >= killClock + killAfter &&
        TerminateProcess(process.Get(), kKilled)) {
      WaitForSingleObject(process.Get(), INFINITE);
      log.Line(
          "killed\t" +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - killClock)
                             .count()));
      return kKilled;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      log.Line("timeout");
      TerminateProcess(process.Get(), kTimedOut);
      return kTimedOut;
    }
    for (const HWND window : VisibleWindowsOf(started.dwProcessId)) {
      if (answered.contains(window)) continue;
      // Let the window finish filling itself in.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (!IsWindow(window)) continue;
      answered.insert(window);
      const std::wstring title = WindowText(window);
      const std::wstring className = ClassOf(window);
      const HWND owner = GetWindow(window, GW_OWNER);
      if (title == L"VelkoX") {
        log.Line("notice\t" +
                 std::string(ShowsIcon(window) ? "icon" : "plain") + "\t" +
                 Escaped(GetDlgItem(window, kMessageText) != nullptr
                             ? WindowText(GetDlgItem(window, kMessageText))
                             : L"<no text>"));
        WaitForHandshake(options.handshake);
        PressButton(window, IDOK);
      } else if (className == L"#32770" && owner != nullptr &&
                 GetDlgItem(window, kFileTypeCombo) != nullptr) {
        log.Line("dialog\towner=" + Escaped(WindowText(owner)) + "\tfilter=" +
                 Escaped(WindowText(GetDlgItem(window, kFileTypeCombo))) +
                 "\tfolder=" + Escaped(FolderOf(window, process.Get())));
        WaitForHandshake(options.handshake);
        if (nextAnswer >= options.dialogAnswers.size() ||
            options.dialogAnswers[nextAnswer] == L"cancel") {
          PressButton(window, IDCANCEL);
        } else {
          HWND name = GetDlgItem(window, kFileNameCombo);
          if (name == nullptr) name = GetDlgItem(window, kFileNameEdit);
          const std::wstring& path = options.dialogAnswers[nextAnswer];
          Send(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
          PressButton(window, IDOK);
        }
        ++nextAnswer;
      } else {
        log.Line("window\t" + Escaped(className) + "\t" + Escaped(title));
        TerminateProcess(process.Get(), kUnexpectedWindow);
        WaitForSingleObject(process.Get(), INFINITE);
        return kUnexpectedWindow;
      }
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(process.Get(), &status);
  log.Line("exit\t" + std::to_string(status));
  return static_cast<int>(status);
}
