// The POSIX host's user interface in the terminal: notices and the picker.
#pragma once

#include <string>

#include "host/host_services.hpp"

namespace host::posix {

// Prints the text and a newline: plain notices on standard output, critical
// ones on standard error. On a terminal, waits for Enter.
void PrintNotice(const std::string& text, NoticeStyle style);

// Names the filter and the start directory on standard error, lists the
// matching files there, and reads a path from standard input. Answers the
// full native path, or "" for a cancel (an empty line, the end of input) or
// a path that names no file when standard input is not a terminal.
std::string AskForFile(const std::string& description,
                       const std::string& patterns,
                       const std::string& startDirectory);

}  // namespace host::posix
