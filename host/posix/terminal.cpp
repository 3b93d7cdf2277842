#include "host/posix/terminal.hpp"

#include <fnmatch.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/posix/code_page.hpp"
#include "host/posix/display_text.hpp"
#include "host/posix/fd.hpp"
#include "host/posix/messages.hpp"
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
    throw ErrorFromErrno(errno, stream == stderr ? "write (standard error)"
                                                 : "write (standard output)");
  }
}

// A line as read from standard input, without its line end.
struct InputLine {
  std::string text;      // at most the bytes asked for
  bool tooLong = false;  // the line had more
  bool ended = true;     // its line end was read (not so when too long)
};

// One line of standard input, keeping at most `maxLength` bytes of it;
// nullopt at the end of input. Reading stops as soon as the line is longer,
// so that an endless line (</dev/zero) is neither kept nor read for ever.
std::optional<InputLine> ReadLine(std::size_t maxLength) {
  InputLine line;
  bool any = false;
  for (int c = 0; (c = ::getc_unlocked(stdin)) != EOF;) {
    any = true;
    if (c == '\n') break;
    // Room for the carriage returns of a line end as well.
    if (line.text.size() == maxLength + 2) {
      line.tooLong = true;
      line.ended = false;
      break;
    }
    line.text += static_cast<char>(c);
  }
  if (!any) return std::nullopt;
  while (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (line.text.size() > maxLength) {
    line.text.resize(maxLength);
    line.tooLong = true;
  }
  return line;
}

// The most of a line that is read past what an answer keeps, to find its
// end: far more than anyone types, and a bound on what an endless line
// costs.
constexpr std::size_t kLineRestLimit = std::size_t{64} << 10;

// Reads through the end of the line; false when it does not come within
// kLineRestLimit bytes or input ends first.
bool SkipRestOfLine() {
  for (std::size_t read = 0; read < kLineRestLimit; ++read) {
    const int c = ::getc_unlocked(stdin);
    if (c == EOF) return false;
    if (c == '\n') return true;
  }
  return false;
}

// Whether a too-long answer leaves the prompt able to ask again: only on a
// terminal, where the rest of the line is the player's typing (dropped, so
// that it is not read as the next answer or left to the shell), and only
// when that rest ends within the bound. Elsewhere it is a wrong answer.
bool DropRestOfTooLongLine(const InputLine& line, bool terminal) {
  return terminal && (line.ended || SkipRestOfLine());
}

// The longest answer read to the prefix prompt: more than any number in the
// list.
constexpr std::size_t kChoiceLineLimit = 32;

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

}  // namespace

void PrintNotice(const std::string& text, NoticeStyle style) {
  Write(style == NoticeStyle::Critical ? stderr : stdout, text + "\n");
  if (InputIsTerminal()) {
    // Enter; whatever was typed before it is dropped, and a line that does
    // not end within the bound ends the wait as well.
    SkipRestOfLine();
  }
}

std::string AskForFile(const FileRequest& request) {
  const std::string& startDirectory = request.startDirectory;
  std::string listing =
      Fill(Tr("Open a file: %s"), {request.description}) + "\n" +
      Fill(Tr("Folder: %s"), {DisplayText(startDirectory)}) + "\n";
  for (const auto& name : MatchingFiles(startDirectory, request.patterns)) {
    listing += "  " + NameForDisplay(name) + "\n";
  }
  Write(stderr, listing);
  const bool terminal = InputIsTerminal();
  for (;;) {
    Write(stderr, Tr("File name: "));
    const std::optional<InputLine> line = ReadLine(PATH_MAX);
    if (!terminal) Write(stderr, "\n");
    if (!line || (line->text.empty() && !line->tooLong)) return {};
    if (line->tooLong && !DropRestOfTooLongLine(*line, terminal)) return {};
    const std::string& answer = line->text;
    // A line longer than any path the system takes is too long whatever it
    // names; it is not even looked up.
    const std::optional<std::string> mapped =
        line->tooLong ? std::nullopt : MapToNative(answer, request.prefix);
    std::string path = mapped.value_or(std::string());
    if (!path.starts_with('/')) path = startDirectory + "/" + path;
    const bool found = mapped && posixfs::IsRegularFile(path);
    const bool fits =
        !line->tooLong &&
        (request.limit == 0 || Utf8ToCodePage(path).size() < request.limit);
    if (found && fits) return path;
    if (!terminal) return {};
    Write(stderr, NameForDisplay(answer) + (line->tooLong ? "..." : "") + "\n" +
                      (found || line->tooLong ? Tr("The path is too long.")
                                              : Tr("No such file.")) +
                      "\n");
  }
}

std::optional<std::size_t> AskForPrefix(
    const std::vector<PrefixCandidate>& candidates) {
  std::string listing = std::string(ChoicePrompt()) + "\n";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const CandidateLines lines = ShownCandidate(candidates[i]);
    listing += "  " + std::to_string(i + 1) + ") " + lines.summary + "\n";
    if (!lines.game.empty()) listing += "     " + lines.game + "\n";
    listing += "     " + lines.prefix + "\n";
  }
  Write(stderr, listing + Tr("Number: "));
  const bool terminal = InputIsTerminal();
  const auto line = ReadLine(kChoiceLineLimit);
  if (!terminal) Write(stderr, "\n");
  if (!line) return std::nullopt;
  if (line->tooLong) {
    DropRestOfTooLongLine(*line, terminal);  // a cancel either way
    return std::nullopt;
  }
  const std::string& answer = line->text;
  if (answer.empty() || answer.size() > 9 ||
      !std::all_of(answer.begin(), answer.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::size_t number = std::stoul(answer);
  if (number < 1 || number > candidates.size()) return std::nullopt;
  return number - 1;
}

void TellOnStandardError(const std::string& text) {
  try {
    Write(stderr, text + "\n");
  } catch (const Error&) {
    // A line that only says which way the run goes: its failure is let go.
  }
}

void PrintAside(const std::string& text) { Write(stderr, text + "\n"); }

}  // namespace host::posix
