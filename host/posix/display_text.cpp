#include "host/posix/display_text.hpp"

#include <algorithm>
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

struct Range {
  char32_t first;
  char32_t last;
};

// True when `c` falls in one of the sorted, disjoint ranges.
template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
  const Range* const end = ranges + N;
  const Range* const at = std::upper_bound(
      ranges, end, c,
      [](char32_t code, const Range& r) { return code < r.first; });
  return at != ranges && c <= (at - 1)->last;
}

// Characters that are not seen, or that move or break the text around
// them: the general categories Cc (controls), Cf (format: bidirectional
// marks, embeddings and isolates, zero-width characters, the soft hyphen,
// tags, the byte order mark), Zl and Zp (line and paragraph separators),
// and the property Default_Ignorable_Code_Point, which adds the Hangul
// fillers (U+115F, U+1160, U+3164, U+FFA0) and the variation selectors.
// From the Unicode Character Database 14.0 (UnicodeData.txt and
// DerivedCoreProperties.txt); tags and selectors as whole blocks, so that
// what a later version assigns there is escaped as well.
constexpr Range kHidden[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},
    {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// East Asian Wide and Fullwidth characters (EastAsianWidth.txt, Unicode
// 14.0, ranges joined across unassigned code points), which a terminal
// gives two columns. By table rather than wcwidth(), which answers by the
// locale's LC_CTYPE: -1 for every non-ASCII character in the C locale that
// a run without LANG has, so that the cut would depend on the environment.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},
    {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},
    {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},
    {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
    {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},
    {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},
    {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4C6},
    {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAD9},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},   {0xFF01, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x1B2FB}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C},
    {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF6}, {0x20000, 0x3FFFD},
};

bool IsHidden(char32_t c) { return InRanges(kHidden, c); }

// White space a name's run of it collapses to one space: the ASCII spaces
// and controls that break lines or tabulate, and the space separators (Zs).
// The line and paragraph separators are shown escaped instead.
bool IsSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t Columns(char32_t c) { return InRanges(kWide, c) ? 2 : 1; }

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

namespace {

// The shown text's pieces, each kept or cut whole: an escape (\xNN), a
// doubled backslash, or one character.
std::size_t PieceLength(std::string_view shown, std::size_t at) {
  if (shown[at] == '\\' && at + 1 < shown.size()) {
    if (shown[at + 1] == '\\') return 2;
    if (shown[at + 1] == 'x') return 4;
  }
  char32_t code = 0;
  const std::size_t length = DecodeOne(shown, at, code);
  return length == 0 ? 1 : length;
}

std::size_t PieceColumns(std::string_view piece) {
  if (piece.starts_with('\\')) return piece.size();
  char32_t code = 0;
  return DecodeOne(piece, 0, code) == 0 ? 1 : Columns(code);
}

// An ellipsis, which is East Asian Ambiguous: two columns in a terminal
// set up for CJK text, and so counted as two.
constexpr std::string_view kCutMark = "…";
constexpr std::size_t kCutMarkColumns = 2;

std::string CutToColumns(const std::string& shown, std::size_t columns) {
  std::size_t total = 0;
  for (std::size_t at = 0; at < shown.size();) {
    const std::size_t length = PieceLength(shown, at);
    total += PieceColumns(std::string_view(shown).substr(at, length));
    at += length;
  }
  if (total <= columns) return shown;
  const std::size_t room =
      columns > kCutMarkColumns ? columns - kCutMarkColumns : 0;
  std::size_t used = 0;
  std::size_t kept = 0;
  while (kept < shown.size()) {
    const std::size_t length = PieceLength(shown, kept);
    const std::size_t width =
        PieceColumns(std::string_view(shown).substr(kept, length));
    if (used + width > room) break;
    used += width;
    kept += length;
  }
  return shown.substr(0, kept) + std::string(kCutMark);
}

}  // namespace

std::string DisplayName(std::string_view utf8, std::size_t columns) {
  // A run of white space only pushes what follows it out of sight.
  std::string collapsed;
  bool spaceBefore = false;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t code = 0;
    std::size_t length = DecodeOne(utf8, at, code);
    if (length == 0) length = 1, code = 0xFFFD;  // a byte escaped below
    if (IsSpace(code)) {
      spaceBefore = !collapsed.empty();
    } else {
      if (spaceBefore) collapsed += ' ';
      spaceBefore = false;
      collapsed += utf8.substr(at, length);
    }
    at += length;
  }
  return CutToColumns(DisplayText(collapsed), columns);
}

}  // namespace host::posix
