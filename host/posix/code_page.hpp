// Text conversion for the POSIX host. The system code page is the charset of
// the locale (LC_CTYPE); a plain ASCII locale is taken as UTF-8 so that
// non-ASCII names still work in a bare environment.
#pragma once

#include <string>
#include <string_view>

namespace host::posix {

// The iconv name of the code page in use.
std::string CodePageName();

// Converts between charsets with iconv. What cannot be converted becomes
// '?', one per character, as Windows' default character does.
std::string ConvertText(std::string_view text, const std::string& from,
                        const std::string& to);

std::string Utf8ToCodePage(std::string_view utf8);
std::string CodePageToUtf8(std::string_view bytes);
std::string Utf16leToUtf8(std::string_view utf16le);

// A native name (bytes in the code page) as it is shown (see
// DisplayEscaper): a byte that is no character of the code page shows as
// \xNN, so that two different names never show alike.
std::string NameForDisplay(std::string_view native);

}  // namespace host::posix
