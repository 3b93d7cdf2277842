#include "launchers/vdf.hpp"

#include <algorithm>
#include <cstddef>

namespace launchers {

namespace {

// Deep enough for any file Steam writes; a bound, so that a hostile file
// cannot exhaust the stack when the tree is torn down.
constexpr std::size_t kMaxDepth = 64;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  enum class Kind { kEnd, kOpen, kClose, kText, kBad };

  // The next token; a text token's content goes to `text`.
  Kind Next(std::string& text) {
    SkipBlanksAndComments();
    if (pos_ >= text_.size()) return Kind::kEnd;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      return Kind::kOpen;
    }
    if (c == '}') {
      ++pos_;
      return Kind::kClose;
    }
    text.clear();
    if (c == '"') return Quoted(text) ? Kind::kText : Kind::kBad;
    while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != '{' &&
           text_[pos_] != '}' && text_[pos_] != '"') {
      text += text_[pos_++];
    }
    return Kind::kText;
  }

 private:
  void SkipBlanksAndComments() {
    while (pos_ < text_.size()) {
      if (IsBlank(text_[pos_])) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        break;
      }
    }
  }

  // A quoted text after its opening quote: \\ \" \n \t are escapes, any
  // other backslash stands for itself.
  bool Quoted(std::string& text) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\' && pos_ < text_.size()) {
        const char next = text_[pos_];
        if (next == '\\' || next == '"') {
          text += next;
          ++pos_;
          continue;
        }
        if (next == 'n' || next == 't') {
          text += next == 'n' ? '\n' : '\t';
          ++pos_;
          continue;
        }
      }
      text += c;
    }
    return false;  // no closing quote
  }

  std::string_view text_;
  std::size_t pos_ = 0;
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

}  // namespace

std::optional<std::vector<VdfPair>> ParseVdf(std::string_view text) {
  // A byte-order mark, as some editors save a file, is no key.
  if (text.starts_with(kUtf8ByteOrderMark)) {
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  Tokenizer tokens(text);
  std::vector<VdfPair> top;
  // The lists being filled, innermost last; each points into its parent,
  // which does not grow while a child is open.
  std::vector<std::vector<VdfPair>*> open{&top};
  std::string key;
  std::string value;
  for (;;) {
    switch (tokens.Next(key)) {
      case Tokenizer::Kind::kEnd:
        if (open.size() != 1) return std::nullopt;
        return top;
      case Tokenizer::Kind::kClose:
        if (open.size() == 1) return std::nullopt;
        open.pop_back();
        continue;
      case Tokenizer::Kind::kOpen:
      case Tokenizer::Kind::kBad:
        return std::nullopt;
      case Tokenizer::Kind::kText:
        break;
    }
    switch (tokens.Next(value)) {
      case Tokenizer::Kind::kText:
        open.back()->push_back({key, value, {}, false});
        break;
      case Tokenizer::Kind::kOpen:
        if (open.size() > kMaxDepth) return std::nullopt;
        open.back()->push_back({key, {}, {}, true});
        open.push_back(&open.back()->back().children);
        break;
      default:
        return std::nullopt;
    }
  }
}

std::vector<std::string> SteamLibraryFolders(std::string_view vdfText) {
  std::vector<std::string> folders;
  const auto pairs = ParseVdf(vdfText);
  if (!pairs) return folders;
  for (const auto& root : *pairs) {
    if (!root.isList || !SameIgnoringAsciiCase(root.key, "libraryfolders")) {
      continue;
    }
    for (const auto& entry : root.children) {
      if (!AllDigits(entry.key)) continue;
      if (!entry.isList) {
        if (!entry.text.empty()) folders.push_back(entry.text);
        continue;
      }
      for (const auto& field : entry.children) {
        if (!field.isList && SameIgnoringAsciiCase(field.key, "path") &&
            !field.text.empty()) {
          folders.push_back(field.text);
          break;
        }
      }
    }
  }
  return folders;
}

std::optional<std::string> SteamAppName(std::string_view acfText) {
  const auto pairs = ParseVdf(acfText);
  if (!pairs) return std::nullopt;
  for (const auto& root : *pairs) {
    if (!root.isList || !SameIgnoringAsciiCase(root.key, "AppState")) continue;
    for (const auto& field : root.children) {
      if (!field.isList && SameIgnoringAsciiCase(field.key, "name") &&
          !field.text.empty()) {
        return field.text;
      }
    }
  }
  return std::nullopt;
}

}  // namespace launchers
