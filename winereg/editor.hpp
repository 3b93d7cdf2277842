// Sets values in a registry text the way Wine's own server saves them,
// changing only the value's line and the key's time stamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "winereg/format.hpp"

namespace winereg {

// The current time as a Windows FILETIME: 100 ns ticks since 1601.
std::uint64_t FileTimeNow();

// A text escaped as Wine escapes names and string data; the two
// `delimiters` ("\"\"" for values, "[]" for key names) get a backslash too.
std::string EscapeText(std::u16string_view text, std::string_view delimiters);

// The value's line as Wine writes it, without the final line end; hex data
// is wrapped with `lineEnd` as Wine wraps it.
std::string FormatValue(const WineValue& value, std::string_view lineEnd);

struct TextEdit {
  enum class Outcome {
    kChanged,
    kUnchanged,  // the value already held that data
    kNoSuchKey,
    kNotRegistry,  // the text is not a registry file
    // The edit would not read back as made (a layout the editor cannot
    // change safely): refused rather than guessed at.
    kRefused,
  };
  Outcome outcome = Outcome::kUnchanged;
  std::string text;  // the new text when changed
};

// Sets one value of a key in the text of a registry file: only the value's
// line (replaced, or added where Wine's order puts it) and the key's time
// stamps change. A key that exists only through keys below it gets its own
// section in front of theirs. The file's line ends (LF or CRLF) are kept.
// The edit is read back before it is answered: the value must read as set
// and every other key and value as before.
TextEdit SetValueInText(std::string_view original, std::string_view keyPath,
                        const WineValue& value, std::uint64_t fileTime);

}  // namespace winereg
