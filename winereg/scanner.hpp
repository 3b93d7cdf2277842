// The one walk over a registry text that every reader and the editor share:
// it finds the file header, the section headers and the values of the
// sections its handler wants, and says where each stands in the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "winereg/format.hpp"

namespace winereg {

// One line of the text, or a value with its continuation lines.
struct Line {
  // Without the blanks in front and the line end, cut at a NUL byte as Wine
  // reads lines as C strings.
  std::string_view text;
  std::size_t begin = 0;      // offset in the whole text of the line
  std::size_t textBegin = 0;  // offset of `text`
  std::size_t end = 0;        // after the line end (of the last line)
};

class ScanHandler {
 public:
  virtual ~ScanHandler() = default;
  // A line whose first character after blanks is '['. Answers whether the
  // lines of this section are wanted; those of an unwanted one are passed
  // over unread, which is most of a large file.
  virtual bool OnSection(const Line& header) = 0;
  // A readable value of a wanted section.
  virtual void OnValue(const Line& lines, WineValue&& value) = 0;
  // Any other line of a wanted section that is not blank: a "#time=" line,
  // a comment, a value that cannot be read.
  virtual void OnOtherLine(const Line& /*line*/) {}
};

// Walks a text given whole or piece by piece. Lines before the first
// section belong to no key.
class Scanner {
 public:
  explicit Scanner(ScanHandler& handler) : handler_(handler) {}

  // The next piece of the text. Each piece must end at a line's end just
  // before or just after a section's header line, or at the end of the
  // text, so that no value and its continuation lines are split.
  void Feed(std::string_view piece);
  // False once the first line was found not to be the file header.
  bool Readable() const { return file_ != File::kNotRegistry; }

 private:
  enum class File { kHeaderPending, kReadable, kNotRegistry };
  ScanHandler& handler_;
  File file_ = File::kHeaderPending;
  bool inWantedSection_ = false;
  std::size_t base_ = 0;  // offset of the next piece in the whole text
};

// Scans a whole text; false when it is not a registry file.
bool Scan(std::string_view text, ScanHandler& handler);

// The key name of a header line ("[name]..."), unescaped, with `end` set
// just after the closing bracket. False when the bracket is missing.
bool DecodeKeyName(std::string_view header, std::u16string& name,
                   std::size_t& end);

// The components of an unescaped key name; empty ones are dropped.
void SplitKeyName(std::u16string_view name,
                  std::vector<std::u16string_view>& parts);

}  // namespace winereg
