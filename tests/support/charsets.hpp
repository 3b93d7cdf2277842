// Text in the charsets that other locales and programs use.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>

namespace velkox_test {

// `text` converted from charset `from` to `to`; "" where it cannot be
// converted whole.
inline std::string Converted(const std::string& text, const char* from,
                             const char* to) {
  const iconv_t converter = ::iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string input = text;
  std::string output(text.size() * 4 + 16, '\0');
  char* in = input.data();
  char* out = output.data();
  std::size_t inLeft = input.size();
  std::size_t outLeft = output.size();
  const std::size_t done = ::iconv(converter, &in, &inLeft, &out, &outLeft);
  ::iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return {};
  output.resize(output.size() - outLeft);
  return output;
}

}  // namespace velkox_test
