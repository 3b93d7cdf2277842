// Texts from outside (a registry value, a folder's name) as they are shown:
// nothing in them reaches a terminal as a command, and two different texts
// never look alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host::posix {

// Builds the shown form. A byte that is not part of valid UTF-8, and every
// byte of a control character (C0, DEL, C1) or of a character that is not
// seen or that moves or breaks text (the format characters, Unicode's
// category Cf: bidirectional marks, embeddings, overrides and isolates,
// zero-width characters, the soft hyphen, tags, the byte order mark; line
// and paragraph separators; the Hangul fillers and variation selectors),
// shows as \xNN (two lowercase hex digits). A backslash shows
// as itself, or doubled where the shown text goes on with 'x' or '\', so
// that the form can always be read back: Windows paths keep their look.
class DisplayEscaper {
 public:
  // UTF-8 text; invalid bytes in it are escaped.
  void Text(std::string_view utf8);
  // One byte that is no character at all (of another charset, say).
  void Byte(unsigned char byte);
  std::string Take();

 private:
  void Put(std::string_view shown);
  std::string shown_;
  bool backslashPending_ = false;
};

// UTF-8 text as shown.
std::string DisplayText(std::string_view utf8);

// A name from outside (a game's name in a launcher's file) as shown where
// it must not push what stands beside it: each run of white space one
// space, none at the ends, escaped as DisplayText escapes, and cut to
// `columns` terminal columns (an East Asian wide character takes two, an
// escape four), with "…" at the end of a name that was cut.
std::string DisplayName(std::string_view utf8, std::size_t columns);

}  // namespace host::posix
