// The Unicode the registry text needs: UTF-8 and UTF-16 both ways, and the
// case-insensitive comparison of key and value names.
#pragma once

#include <string>
#include <string_view>

namespace winereg {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The value of a hexadecimal digit, or -1.
int HexDigitValue(char c);

// Decodes one character at `pos`. An invalid sequence answers U+FFFD and
// consumes its longest valid-looking start, so decoding always advances.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos);
// The code point at `pos`, pairing surrogates; a lone one is U+FFFD.
char32_t NextCodePoint(std::u16string_view s, std::size_t& pos);

void AppendUtf8(std::string& out, char32_t cp);
void AppendUtf16(std::u16string& out, char32_t cp);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16 given as little-endian bytes; a lone surrogate and an odd last
// byte become `replacement`.
std::string Utf16leToUtf8(std::string_view bytes,
                          char32_t replacement = kReplacementCharacter);

// Simple case folding (to lower case) as the registry compares names:
// ASCII, Latin-1, Latin Extended-A and Additional, Greek, Cyrillic and
// fullwidth Latin letters; other characters compare exactly.
char32_t FoldCase(char32_t c);
std::u32string FoldUtf8(std::string_view utf8);

// Whether two UTF-8 names are equal under that folding. Invalid UTF-8
// compares as U+FFFD.
bool NamesEqual(std::string_view a, std::string_view b);

// The order in which Wine keeps names: code units compared after folding,
// then the shorter name first. Negative, zero or positive.
int CompareNames(std::string_view a, std::string_view b);

}  // namespace winereg
