#include "host/posix/code_page.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/host_services.hpp"
#include "host/posix/display_text.hpp"
#include "winereg/text.hpp"

namespace host::posix {

namespace {

class IconvHandle {
 public:
  IconvHandle(const std::string& from, const std::string& to)
      : handle_(iconv_open(to.c_str(), from.c_str())) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      // No path: the conversion asked for stands where the path would.
      throw Error(errors::kInvalidCall, DescriptionOf(errors::kInvalidCall),
                  "iconv_open", from + " -> " + to);
    }
  }
  ~IconvHandle() { iconv_close(handle_); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  iconv_t Get() const { return handle_; }

 private:
  iconv_t handle_;
};

bool IsUtf8(const std::string& name) {
  return name == "UTF-8" || name == "utf-8" || name == "UTF8";
}

// How many input bytes one unconvertible character takes.
std::size_t CharacterLength(const std::string& charset, const char* at,
                            std::size_t left) {
  if (charset == "UTF-16LE") return left >= 4 && (at[1] & 0xFC) == 0xD8 ? 4 : 2;
  if (IsUtf8(charset)) {
    const auto lead = static_cast<unsigned char>(at[0]);
    std::size_t length = lead >= 0xF0   ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // Only as far as the continuation bytes go, so garbage never swallows
    // the character after it.
    std::size_t taken = 1;
    while (taken < length && taken < left &&
           (static_cast<unsigned char>(at[taken]) & 0xC0) == 0x80) {
      ++taken;
    }
    return taken;
  }
  return 1;
}

// Converts `text` piece by piece, giving each converted piece to
// `converted`; at input that cannot be converted, `unconvertible` is given
// where it stands and how much input is left, and answers how many bytes
// to pass over.
template <typename Converted, typename Unconvertible>
void ConvertPieces(std::string_view text, const std::string& from,
                   const std::string& to, Converted converted,
                   Unconvertible unconvertible) {
  IconvHandle converter(from, to);
  std::string input(text);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char chunk[1024];
  while (inLeft > 0) {
    char* outPtr = chunk;
    std::size_t outLeft = sizeof chunk;
    const std::size_t result =
        iconv(converter.Get(), &in, &inLeft, &outPtr, &outLeft);
    converted(std::string_view(chunk, sizeof chunk - outLeft));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    const std::size_t skip = std::min(unconvertible(in, inLeft), inLeft);
    in += skip;
    inLeft -= skip;
  }
}

}  // namespace

std::string CodePageName() {
  std::string codeset = nl_langinfo(CODESET);
  if (codeset == "ANSI_X3.4-1968" || codeset == "US-ASCII" ||
      codeset == "ASCII" || codeset.empty()) {
    return "UTF-8";
  }
  // iconv's SHIFT_JIS reads 0x5C as the yen sign, which would break every
  // backslash in a path; Windows' code page 932 keeps it a backslash.
  if (codeset == "SHIFT_JIS" || codeset == "SJIS") return "CP932";
  return codeset;
}

std::string ConvertText(std::string_view text, const std::string& from,
                        const std::string& to) {
  if (text.empty()) return {};
  std::string out;
  ConvertPieces(
      text, from, to, [&](std::string_view converted) { out += converted; },
      [&](const char* at, std::size_t left) {
        // Invalid or unconvertible input, or a sequence cut short at the
        // end.
        out += ConvertText("?", "UTF-8", to);
        return CharacterLength(from, at, left);
      });
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8) {
  return ConvertText(utf8, "UTF-8", CodePageName());
}

std::string CodePageToUtf8(std::string_view bytes) {
  return ConvertText(bytes, CodePageName(), "UTF-8");
}

std::string NameForDisplay(std::string_view native) {
  const std::string charset = CodePageName();
  if (IsUtf8(charset)) return DisplayText(native);
  DisplayEscaper escaper;
  ConvertPieces(
      native, charset, "UTF-8",
      [&](std::string_view converted) { escaper.Text(converted); },
      [&](const char* at, std::size_t) {
        // No character of the code page here (or one cut short at the end).
        escaper.Byte(static_cast<unsigned char>(*at));
        return std::size_t{1};
      });
  return escaper.Take();
}

// By hand rather than through iconv, whose UTF-16 converter is a module
// loaded at run time: every run reads its registry value through here.
std::string Utf16leToUtf8(std::string_view utf16le) {
  return winereg::Utf16leToUtf8(utf16le, U'?');
}

}  // namespace host::posix
