#include "host/posix/display_text.hpp"

#include <cstdint>

namespace host::posix {

namespace {

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when
// the bytes there are no valid sequence (overlong, surrogate, beyond
// U+10FFFF, cut short).
std::size_t DecodeOne(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[at + i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF;
}

}  // namespace

void DisplayEscaper::Put(std::string_view shown) {
  if (backslashPending_) {
    // A backslash read back before 'x' or '\' would start an escape.
    shown_ += shown.starts_with('x') || shown.starts_with('\\') ? "\\\\" : "\\";
    backslashPending_ = false;
  }
  if (shown == "\\") {
    backslashPending_ = true;
    return;
  }
  shown_ += shown;
}

void DisplayEscaper::Byte(unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  const char escape[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
  Put(std::string_view(escape, sizeof escape));
}

void DisplayEscaper::Text(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeOne(utf8, at, code);
    if (length == 0) {
      Byte(static_cast<unsigned char>(utf8[at++]));
      continue;
    }
    if (IsHidden(code)) {
      for (std::size_t i = 0; i < length; ++i) {
        Byte(static_cast<unsigned char>(utf8[at + i]));
      }
    } else {
      Put(utf8.substr(at, length));
    }
    at += length;
  }
}

std::string DisplayEscaper::Take() {
  if (backslashPending_) shown_ += '\\';
  backslashPending_ = false;
  return std::move(shown_);
}

std::string DisplayText(std::string_view utf8) {
  DisplayEscaper escaper;
  escaper.Text(utf8);
  return escaper.Take();
}

}  // namespace host::posix
