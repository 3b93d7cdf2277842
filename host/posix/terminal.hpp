// The POSIX host's user interface in the terminal: notices, the picker, the
// choice of a prefix and the asides.
#pragma once

#include <string>

#include "host/host_services.hpp"
#include "host/posix/face.hpp"

namespace host::posix {

// Prints the text and a newline, in the locale's charset ('?' for what it
// cannot hold): plain notices on standard output, critical ones on standard
// error. On a terminal, waits for Enter, or for 64 KiB of a line without
// one.
void PrintNotice(const std::string& text, NoticeStyle style);

// Names the filter and the start directory on standard error, lists the
// matching files there, and reads a path from standard input, in the host's
// form or in Windows form (through the request's prefix). Answers the full
// native path, or "" for a cancel (an empty line, the end of input) or a
// path that names no file when standard input is not a terminal. With a
// `limit`, a path of that many code-page bytes or more is refused alike: on
// a terminal it is told and asked again, otherwise it is a cancel. A line
// longer than any path (PATH_MAX) is refused as soon as that much is read:
// on a terminal the rest of the line is dropped and the path asked again,
// unless the line goes on for 64 KiB more, which is a cancel.
std::string AskForFile(const FileRequest& request);

// Reads a choice among the candidates: a numbered list on standard error
// (each candidate's lines, as ShownCandidate makes them), then a number
// from standard input. An empty line, the end of input or anything that is
// not one of the numbers is a cancel; a line too long for a number is one
// as soon as that much is read (on a terminal, its rest is dropped first
// when it ends within 64 KiB).
std::optional<std::size_t> AskForPrefix(
    const std::vector<PrefixCandidate>& candidates);

// The text as a line on standard error, in the locale's charset; a failed
// write is let go, as such a line only says which way the run goes.
void TellOnStandardError(const std::string& text);

// The text as a line on standard error, in the locale's charset, without
// waiting for Enter.
void PrintAside(const std::string& text);

// The face that uses the four functions above.
class TerminalFace : public Face {
 public:
  void ShowNotice(const std::string& text, NoticeStyle style) override {
    PrintNotice(text, style);
  }
  std::string PickFile(const FileRequest& request) override {
    return AskForFile(request);
  }
  std::optional<std::size_t> ChoosePrefix(
      const std::vector<PrefixCandidate>& candidates) override {
    return AskForPrefix(candidates);
  }
  void ShowAside(const std::string& text) override { PrintAside(text); }
};

}  // namespace host::posix
