#include "launchers/vdf.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace launchers {

namespace {

// Deep enough for any file Steam writes; a bound, so that a hostile file
// cannot exhaust the stack when the tree is torn down.
constexpr std::size_t kMaxDepth = 64;

// Far more libraries than anyone mounts; a bound, so that a file of nothing
// but numbered paths cannot hold megabytes of them (a search takes the real
// path of each).
constexpr std::size_t kMaxLibraryFolders = 1024;

bool IsBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

class Tokenizer {
 public:
  explicit Tokenizer(CharStream& chars) : chars_(chars) {
    // A UTF-8 byte-order mark, as some editors save a file, is no key.
    if (chars_.Peek() == 0xEF && chars_.Peek(1) == 0xBB &&
        chars_.Peek(2) == 0xBF) {
      for (int i = 0; i < 3; ++i) chars_.Get();
    }
  }

  enum class Kind { kEnd, kOpen, kClose, kText, kBad };

  // The next token; a text token's content goes to `text`.
  Kind Next(std::string& text) {
    SkipBlanksAndComments();
    int c = chars_.Peek();
    if (c == CharStream::kEnd) return Kind::kEnd;
    if (c == '{') {
      chars_.Get();
      return Kind::kOpen;
    }
    if (c == '}') {
      chars_.Get();
      return Kind::kClose;
    }
    text.clear();
    if (c == '"') return Quoted(text) ? Kind::kText : Kind::kBad;
    while ((c = chars_.Peek()) != CharStream::kEnd && !IsBlank(c) && c != '{' &&
           c != '}' && c != '"') {
      text += static_cast<char>(chars_.Get());
    }
    return Kind::kText;
  }

 private:
  void SkipBlanksAndComments() {
    for (;;) {
      const int c = chars_.Peek();
      if (IsBlank(c)) {
        chars_.Get();
      } else if (c == '/' && chars_.Peek(1) == '/') {
        for (int skipped = chars_.Get();
             skipped != CharStream::kEnd && skipped != '\n';
             skipped = chars_.Get()) {
        }
      } else {
        return;
      }
    }
  }

  // A quoted text from its opening quote: \\ \" \n \t are escapes, any
  // other backslash stands for itself.
  bool Quoted(std::string& text) {
    chars_.Get();
    for (;;) {
      const int c = chars_.Get();
      if (c == CharStream::kEnd) return false;  // no closing quote
      if (c == '"') return true;
      if (c == '\\') {
        const int next = chars_.Peek();
        if (next == '\\' || next == '"') {
          text += static_cast<char>(chars_.Get());
          continue;
        }
        if (next == 'n' || next == 't') {
          chars_.Get();
          text += next == 'n' ? '\n' : '\t';
          continue;
        }
      }
      text += static_cast<char>(c);
    }
  }

  CharStream& chars_;
};

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// Tells `visitor` of each pair of the text in file order, with the count
// of lists open around it: Text(depth, key, text) for a text,
// Open(depth, key) then the list's pairs then Close() for a list. False for
// text that is not well formed, or as soon as the visitor returns false; the
// visitor keeps what it wants, so the walk itself holds one key and one
// text at a time.
template <typename Visitor>
bool WalkVdf(TextSource& source, Visitor& visitor) {
  CharStream chars(source);
  Tokenizer tokens(chars);
  std::size_t depth = 0;
  std::string key;
  std::string value;
  for (;;) {
    switch (tokens.Next(key)) {
      case Tokenizer::Kind::kEnd:
        return depth == 0;
      case Tokenizer::Kind::kClose:
        if (depth == 0) return false;
        --depth;
        if (!visitor.Close()) return false;
        continue;
      case Tokenizer::Kind::kOpen:
      case Tokenizer::Kind::kBad:
        return false;
      case Tokenizer::Kind::kText:
        break;
    }
    switch (tokens.Next(value)) {
      case Tokenizer::Kind::kText:
        if (!visitor.Text(depth, key, value)) return false;
        break;
      case Tokenizer::Kind::kOpen:
        if (depth >= kMaxDepth) return false;
        if (!visitor.Open(depth, key)) return false;
        ++depth;
        break;
      default:
        return false;
    }
  }
}

// Builds the whole tree.
class TreeBuilder {
 public:
  bool Text(std::size_t, std::string& key, std::string& text) {
    open_.back()->push_back({std::move(key), std::move(text), {}, false});
    return true;
  }
  bool Open(std::size_t, std::string& key) {
    open_.back()->push_back({std::move(key), {}, {}, true});
    open_.push_back(&open_.back()->back().children);
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }
  std::vector<VdfPair> Take() { return std::move(top_); }

 private:
  std::vector<VdfPair> top_;
  // The lists being filled, innermost last; each points into its parent,
  // which does not grow while a child is open.
  std::vector<std::vector<VdfPair>*> open_{&top_};
};

// Keeps only the folders: a numbered text, or the first non-empty "path"
// text of a numbered list, in a "libraryfolders" list at the top.
class LibraryFolderCollector {
 public:
  bool Text(std::size_t depth, const std::string& key, std::string& text) {
    if (text.empty()) return true;
    if ((depth == 1 && inLibraryFolders_ && AllDigits(key)) ||
        (depth == 2 && inNumberedEntry_ && !entryHasPath_ &&
         SameIgnoringAsciiCase(key, "path"))) {
      entryHasPath_ = depth == 2;
      folders_.push_back(std::move(text));
    }
    return folders_.size() <= kMaxLibraryFolders;
  }
  bool Open(std::size_t depth, const std::string& key) {
    if (depth == 0) {
      inLibraryFolders_ = SameIgnoringAsciiCase(key, "libraryfolders");
    } else if (depth == 1) {
      inNumberedEntry_ = inLibraryFolders_ && AllDigits(key);
      entryHasPath_ = false;
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    if (depth_ == 0) inLibraryFolders_ = false;
    if (depth_ == 1) inNumberedEntry_ = false;
    return true;
  }
  std::vector<std::string> Take() { return std::move(folders_); }

 private:
  std::size_t depth_ = 0;
  bool inLibraryFolders_ = false;  // the open top list is one
  bool inNumberedEntry_ = false;   // the open second-level list is one
  bool entryHasPath_ = false;      // and its path was taken
  std::vector<std::string> folders_;
};

// Keeps only the first non-empty "name" text of an "AppState" list at the
// top.
class AppNameFinder {
 public:
  bool Text(std::size_t depth, const std::string& key, std::string& text) {
    if (!name_ && depth == 1 && inAppState_ && !text.empty() &&
        SameIgnoringAsciiCase(key, "name")) {
      name_ = std::move(text);
    }
    return true;
  }
  bool Open(std::size_t depth, const std::string& key) {
    if (depth == 0) inAppState_ = SameIgnoringAsciiCase(key, "AppState");
    ++depth_;
    return true;
  }
  bool Close() {
    if (--depth_ == 0) inAppState_ = false;
    return true;
  }
  std::optional<std::string> Take() { return std::move(name_); }

 private:
  std::size_t depth_ = 0;
  bool inAppState_ = false;
  std::optional<std::string> name_;
};

}  // namespace

std::optional<std::vector<VdfPair>> ParseVdf(std::string_view text) {
  StringSource source(text);
  TreeBuilder tree;
  if (!WalkVdf(source, tree)) return std::nullopt;
  return tree.Take();
}

std::vector<std::string> SteamLibraryFolders(TextSource& vdf) {
  LibraryFolderCollector collector;
  if (!WalkVdf(vdf, collector)) return {};
  return collector.Take();
}

std::vector<std::string> SteamLibraryFolders(std::string_view vdfText) {
  StringSource source(vdfText);
  return SteamLibraryFolders(source);
}

std::optional<std::string> SteamAppName(TextSource& acf) {
  AppNameFinder finder;
  if (!WalkVdf(acf, finder)) return std::nullopt;
  return finder.Take();
}

std::optional<std::string> SteamAppName(std::string_view acfText) {
  StringSource source(acfText);
  return SteamAppName(source);
}

}  // namespace launchers
