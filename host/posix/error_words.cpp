/*
 * Puts an error's heading and description into the player's language without changing the Error
 * itself. The heading is a translated template filled with the number. The description has its
 * leading standard words swapped for those of a table of English texts, which Tr then translates.
 */
#include "host/posix/error_words.hpp"

#include <string_view>

#include "host/posix/messages.hpp"

namespace host::posix {

namespace {

struct NumberedText {
  long number;
  const char* text;
};

// The numbers of host/error.hpp in English; po/ja.po gives them back the
// program's Japanese.
constexpr NumberedText kEnglishDescriptions[] = {
    {errors::kInvalidCall, Marked("Invalid procedure call or argument.")},
    {errors::kOverflow, Marked("Overflow.")},
    {errors::kOutOfMemory, Marked("Out of memory.")},
    {errors::kSubscriptOutOfRange, Marked("Subscript out of range.")},
    {errors::kTypeMismatch, Marked("Type mismatch.")},
    {errors::kInternal, Marked("Internal error.")},
    {errors::kBadFileName, Marked("Bad file name or number.")},
    {errors::kFileNotFound, Marked("File not found.")},
    {errors::kDeviceIo, Marked("Device I/O error.")},
    {errors::kFileExists, Marked("File already exists.")},
    {errors::kDiskFull, Marked("Disk full.")},
    {errors::kInputPastEnd, Marked("Input past end of file.")},
    {errors::kTooManyFiles, Marked("Too many files.")},
    {errors::kDeviceUnavailable, Marked("Device unavailable.")},
    {errors::kPermissionDenied, Marked("Cannot write.")},
    {errors::kDiskNotReady, Marked("Disk not ready.")},
    {errors::kRenameAcrossDisks, Marked("Cannot rename across drives.")},
    {errors::kPathFileAccess, Marked("Path/file access error.")},
    {errors::kPathNotFound, Marked("Path not found.")},
};

}  // namespace

std::string ReportHeadingInLocale(long number) {
  return Fill(Tr("Run-time error '%s':"), {std::to_string(number)});
}

std::string DescriptionInLocale(const Error& error) {
  const std::string standard = DescriptionOf(error.Number());
  const std::string& description = error.Description();
  // Every string starts with an empty one, so without the first test a number that has no standard
  // words would pass as a match.
  if (standard.empty() || !description.starts_with(standard)) {
    return description;
  }
  for (const auto& entry : kEnglishDescriptions) {
    if (entry.number == error.Number()) {
      // With kFileNotFound, a description made of the standard words and " (No such file or
      // directory)" becomes "File not found." or its translation, followed by that same tail.
      return Tr(entry.text) + description.substr(standard.size());
    }
  }
  return description;
}

}  // namespace host::posix
