// Text conversions of the Win32 host. The program's texts are UTF-8; the
// wide functions take UTF-16 and the ANSI ones the system code page.
#pragma once

#include <optional>
#include <string>

namespace host::win32 {

// Both throw host::Error (52) for text that does not convert. Lengths are
// explicit: NUL characters inside the text survive.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
// The same, answering nothing instead of throwing: for the texts of an
// error being made, which must not throw another.
std::optional<std::string> NarrowIfConvertible(const std::wstring& wide);

// UTF-8 to and from the ANSI code page (CP_ACP). A character the code page
// lacks becomes the code page's default character, as in the ANSI functions.
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// Like Utf8ToAnsi, but throws host::Error (52) when a character has no form
// in the code page: for paths, where a stand-in "?" would be a wildcard.
std::string Utf8ToAnsiExact(const std::string& utf8);

}  // namespace host::win32
