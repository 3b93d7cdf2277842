#include "host/posix/terminal.hpp"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/posix/code_page.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/prefix_choice.hpp"
#include "host/posix/wine_paths.hpp"
#include "posixfs/posixfs.hpp"

namespace host::posix {

namespace {

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

// Writes UTF-8 text in the terminal's own charset.
void Write(std::FILE* stream, const std::string& utf8) {
  const std::string text = Utf8ToCodePage(utf8);
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
      std::fflush(stream) != 0) {
    throw ErrorFromErrno(errno);
  }
}

// One line of standard input without its line end; nullopt at the end of
// input.
std::optional<std::string> ReadLine() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t length = ::getline(&buffer, &capacity, stdin);
  std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
  if (length < 0) return std::nullopt;
  std::string line(buffer, static_cast<std::size_t>(length));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

std::vector<std::string> SplitPatterns(const std::string& patterns) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : patterns + ";") {
    if (c == ';') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// Regular files in `directory` whose names match one of the patterns,
// without regard to case as on Windows, sorted.
std::vector<std::string> MatchingFiles(const std::string& directory,
                                       const std::string& patterns) {
  std::vector<std::string> names;
  const posixfs::Directory dir = posixfs::OpenDirectory(directory);
  if (!dir) return names;
  const auto wanted = SplitPatterns(patterns);
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.starts_with('.') ||
        !posixfs::IsRegularFile(posixfs::JoinPath(directory, name))) {
      continue;
    }
    for (const auto& pattern : wanted) {
      if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
        names.push_back(name);
        break;
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

Face*& CurrentFaceSlot() {
  static Face* face = nullptr;
  return face;
}

}  // namespace

void PrintNotice(const std::string& text, NoticeStyle style) {
  Write(style == NoticeStyle::Critical ? stderr : stdout, text + "\n");
  if (InputIsTerminal()) {
    ReadLine();
  }
}

std::string AskForFile(const std::string& description,
                       const std::string& patterns,
                       const std::string& startDirectory, std::size_t limit) {
  std::string listing =
      "ファイルを開く: " + description + "\n場所: " + startDirectory + "\n";
  for (const auto& name : MatchingFiles(startDirectory, patterns)) {
    listing += "  " + CodePageToUtf8(name) + "\n";
  }
  Write(stderr, listing);
  const bool terminal = InputIsTerminal();
  for (;;) {
    Write(stderr, "ファイル名: ");
    const std::optional<std::string> line = ReadLine();
    if (!terminal) Write(stderr, "\n");
    if (!line || line->empty()) return {};
    const std::string& answer = *line;
    std::string path = MapToNative(answer);
    if (!path.starts_with('/')) path = startDirectory + "/" + path;
    const bool found = posixfs::IsRegularFile(path);
    const bool fits = limit == 0 || Utf8ToCodePage(path).size() < limit;
    if (found && fits) return path;
    if (!terminal) return {};
    Write(stderr, CodePageToUtf8(answer) + "\n" +
                      (found ? "パスが長すぎます。\n"
                             : "ファイルが見つかりません。\n"));
  }
}

std::optional<std::size_t> AskForPrefix(
    const std::vector<PrefixCandidate>& candidates) {
  std::string listing = "Wine プレフィックスを選んでください:\n";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    listing += "  " + std::to_string(i + 1) + ") " +
               CandidateSummary(candidate) + "\n     " + candidate.prefix +
               "\n";
  }
  Write(stderr, listing + "番号: ");
  const std::string answer = ReadLine().value_or("");
  if (!InputIsTerminal()) Write(stderr, "\n");
  if (answer.empty() || answer.size() > 9 ||
      !std::all_of(answer.begin(), answer.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::size_t number = std::stoul(answer);
  if (number < 1 || number > candidates.size()) return std::nullopt;
  return number - 1;
}

void PrintAside(const std::string& text) { Write(stderr, text + "\n"); }

Face& CurrentFace() {
  static TerminalFace terminal;
  return *(CurrentFaceSlot() != nullptr ? CurrentFaceSlot() : &terminal);
}

void UseFace(Face& face) { CurrentFaceSlot() = &face; }

}  // namespace host::posix
