// The POSIX host's words for the report of an error and the line that tells
// a failure: in the player's language (messages.hpp), where the program's
// own descriptions are Japanese in every locale.
#pragma once

#include <string>

#include "host/error.hpp"

namespace host::posix {

// The report's first line: "Run-time error '9':" or its translation.
std::string ReportHeadingInLocale(long number);

// The error's description with the number's standard words in the player's
// language; what follows them (the system's words, which the C library
// gives in the locale's language already) is kept. A description that does
// not start with the standard words is the error's own and stays as it is.
std::string DescriptionInLocale(const Error& error);

}  // namespace host::posix
