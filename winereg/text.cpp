/*
 * Converts text between UTF-8, UTF-16 and code points, and folds case so that names can be
 * compared. The decoders take the position by reference and move it past what they consumed, so
 * each conversion loop only passes the result to an append function until the input ends.
 * Malformed input turns into a replacement character instead of an error. Both name comparisons
 * run on the same decoding and folding, so they treat case and bad bytes alike.
 */
#include "winereg/text.hpp"

#include <cstdint>

namespace winereg {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one character at `pos`. An invalid sequence answers U+FFFD and
// consumes its longest valid-looking start, so decoding always advances.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
  // `pos` must be inside `s`; the loops here test that before each call. The cast matters where
  // char is signed, since bytes from 0x80 up would be negative and pass as ASCII.
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  std::uint32_t cp = 0;
  // Range allowed for the next continuation byte. Some leads narrow it, for the second byte only.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return kReplacementCharacter;
  }
  for (int i = 0; i < extra; ++i) {
    if (pos >= s.size()) return kReplacementCharacter;
    const auto c = static_cast<unsigned char>(s[pos]);
    // The offending byte is not consumed, so it is decoded afresh: E2 41 gives U+FFFD and then
    // 'A'.
    if (c < low || c > high) return kReplacementCharacter;
    low = 0x80;
    high = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3Fu);
    ++pos;
  }
  return static_cast<char32_t>(cp);
}

// The code point at `pos`, pairing surrogates; a lone one is U+FFFD.
char32_t NextCodePoint(std::u16string_view s, std::size_t& pos) {
  const char16_t unit = s[pos++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  // A high surrogate without a low one after it consumes one unit, leaving the next to be read by
  // itself.
  if (unit <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 &&
      s[pos] <= 0xDFFF) {
    const std::uint32_t high = unit - 0xD800u;
    const std::uint32_t low = s[pos++] - 0xDC00u;
    return static_cast<char32_t>(0x10000u + (high << 10) + low);
  }
  return kReplacementCharacter;
}

// Picks the shortest form by value. Surrogates and values above U+10FFFF are not filtered, so
// callers must replace them first.
void AppendUtf8(std::string& out, char32_t cp) {
  const auto v = static_cast<std::uint32_t>(cp);
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0u | (v >> 6)));
    out.push_back(static_cast<char>(0x80u | (v & 0x3Fu)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0u | (v >> 12)));
    out.push_back(static_cast<char>(0x80u | ((v >> 6) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | (v & 0x3Fu)));
  } else {
    out.push_back(static_cast<char>(0xF0u | (v >> 18)));
    out.push_back(static_cast<char>(0x80u | ((v >> 12) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | ((v >> 6) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | (v & 0x3Fu)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  // Leaves 20 bits, ten for each surrogate: U+1F600 gives 0xF600, then D83D DE00.
  const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000u;
  out.push_back(static_cast<char16_t>(0xD800u | (v >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00u | (v & 0x3FFu)));
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, as no UTF-8 sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    AppendUtf16(out, DecodeUtf8(utf8, pos));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Only a starting size: one unit can need three bytes, and the string then grows.
  out.reserve(utf16.size());
  for (std::size_t pos = 0; pos < utf16.size();) {
    AppendUtf8(out, NextCodePoint(utf16, pos));
  }
  return out;
}

std::string Utf16leToUtf8(std::string_view bytes, char32_t replacement) {
  // Builds the unit from single bytes, so neither host byte order nor alignment matters.
  const auto unitAt = [bytes](std::size_t at) {
    return static_cast<char32_t>(
        static_cast<unsigned char>(bytes[at]) |
        static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at + 1 < bytes.size()) {
    char32_t code = unitAt(at);
    at += 2;
    if (code >= 0xD800 && code < 0xDC00 && at + 1 < bytes.size()) {
      const char32_t low = unitAt(at);
      // If this is no low surrogate, `at` stays put and the unit is read again on the next pass.
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // A joined pair is at least 0x10000, so a value still in the surrogate range is unpaired.
    AppendUtf8(out, code >= 0xD800 && code < 0xE000 ? replacement : code);
  }
  if (at < bytes.size()) AppendUtf8(out, replacement);  // half a code unit
  return out;
}

// Dotless i, dotted I, long s and micro sign
// stay apart, since folding them would merge names Windows keeps distinct.
char32_t FoldCase(char32_t c) {
  const auto even = [c] { return c % 2 == 0; };
  const auto odd = [c] { return c % 2 == 1; };
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  // Latin-1 and Latin Extended-A.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  // Capitals are even here and the small letter follows. The ranges break at 0x138, after which
  // parity flips.
  if (((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
       (c >= 0x14A && c <= 0x177)) &&
      even()) {
    return c + 1;
  }
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && odd()) {
    return c + 1;
  }
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) {
    return c + 0x20;
  }
  // Capital sigma, 0x3A3, also folds to 0x3C3, so all three forms match.
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x3D8 && c <= 0x3EF && even()) return c + 1;
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x4C0) return 0x4CF;
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
       (c >= 0x4D0 && c <= 0x52F)) &&
      even()) {
    return c + 1;
  }
  if (c >= 0x4C1 && c <= 0x4CE && odd()) return c + 1;
  // Latin Extended Additional (Vietnamese and others).
  if (((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) &&
      even()) {
    return c + 1;
  }
  // Fullwidth Latin.
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

std::u32string FoldUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    out.push_back(FoldCase(DecodeUtf8(utf8, pos)));
  }
  return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(DecodeUtf8(a, i)) != FoldCase(DecodeUtf8(b, j))) return false;
  }
  // The loop also stops when one name is a prefix of the other; only reaching both ends means
  // equality.
  return i == a.size() && j == b.size();
}

int CompareNames(std::string_view a, std::string_view b) {
  // Wine folds code unit by code unit; the folding here touches only the
  // basic plane, so folding code points first comes to the same.
  const auto units = [](std::string_view s) {
    std::u16string out;
    for (const char32_t c : FoldUtf8(s)) AppendUtf16(out, c);
    return out;
  };
  // Units order differently from code points: U+1F600 starts with D83D and so sorts before U+FF41.
  const int order = units(a).compare(units(b));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace winereg
