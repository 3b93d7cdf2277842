#include "winereg/key_match.hpp"

#include "winereg/reader.hpp"
#include "winereg/scanner.hpp"
#include "winereg/text.hpp"

namespace winereg {
namespace {

bool ComponentMatches(std::u16string_view part, const std::u32string& folded) {
  std::size_t i = 0;
  for (std::size_t pos = 0; pos < part.size(); ++i) {
    if (i >= folded.size() || FoldCase(NextCodePoint(part, pos)) != folded[i]) {
      return false;
    }
  }
  return i == folded.size();
}

// A quick answer for a header in plain ASCII: true when the section can
// neither be the key nor one below it. False when it may be, or when an
// escape or a character beyond ASCII needs the full decoding.
bool PlainlyUnrelated(std::string_view header,
                      const std::vector<std::u32string>& target) {
  std::size_t pos = 1;  // after '['
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (i > 0) {
      if (pos >= header.size()) return false;
      const char next = header[pos];
      if (next == ']') return true;  // a key above it
      if (header.substr(pos, 2) == "\\\\") {
        pos += 2;
      } else if (next == '\\' || static_cast<unsigned char>(next) >= 0x80) {
        return false;
      } else {
        return true;  // a longer name than the component wanted
      }
    }
    for (const char32_t wanted : target[i]) {
      if (pos >= header.size() || wanted >= 0x80) return false;
      const char c = header[pos++];
      if (c == ']') return true;  // the name ends inside this component
      if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
      if (FoldCase(static_cast<char32_t>(c)) != wanted) return true;
    }
  }
  return false;
}

Relation Relate(const std::vector<std::u16string_view>& section,
                const std::vector<std::u32string>& target) {
  if (section.size() < target.size()) return Relation::kUnrelated;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (!ComponentMatches(section[i], target[i])) return Relation::kUnrelated;
  }
  return section.size() == target.size() ? Relation::kSame : Relation::kBelow;
}

// The components of a UTF-8 key path, case-folded; empty ones are dropped.
std::vector<std::u32string> FoldedComponents(std::string_view keyPath) {
  std::vector<std::u32string> folded;
  for (const std::string& part : SplitKeyPath(keyPath)) {
    folded.push_back(FoldUtf8(part));
  }
  return folded;
}

}  // namespace

std::string JoinUtf8(const std::vector<std::u16string_view>& parts,
                     std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path.push_back('\\');
    path += Utf16ToUtf8(parts[i]);
  }
  return path;
}

std::vector<std::string> SplitKeyPath(std::string_view keyPath) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= keyPath.size();) {
    std::size_t end = keyPath.find('\\', start);
    if (end == std::string_view::npos) end = keyPath.size();
    if (end > start) parts.emplace_back(keyPath.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string JoinKeyPath(const std::vector<std::string>& parts,
                        std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '\\';
    path += parts[i];
  }
  return path;
}

SectionMatcher::SectionMatcher(std::string_view keyPath)
    : target_(FoldedComponents(keyPath)) {}

Relation SectionMatcher::Match(std::string_view header) {
  if (target_.empty() || PlainlyUnrelated(header, target_) ||
      !DecodeKeyName(header, name_, nameEnd_)) {
    return Relation::kUnrelated;
  }
  SplitKeyName(name_, parts_);
  return Relate(parts_, target_);
}

std::string SectionMatcher::SpelledPath() const {
  return JoinUtf8(parts_, target_.size());
}

}  // namespace winereg
