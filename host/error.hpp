// The one error model of the program. A failure travels as an Error
// exception from where it happens to the entry point, whose
// RunToExitStatus (host_services.hpp) shows the report and decides the exit
// status; the end of the program on purpose travels as ProgramEnd, which
// nothing else catches. An Error is caught on its way only where a seam
// answers in another form or a step must be undone first:
// - the file probe answers a failure as its outcome;
// - the registry primitives answer Windows status codes, as the ANSI
//   functions do;
// - a helper for a thing that may be absent answers nullopt for a missing
//   file, and the prefix search passes over a prefix it cannot read;
// - a check that cannot read what it checks answers on the safe side (the
//   save changed, a Wine server running);
// - the POSIX store undoes its exchange, or first looks whether the save
//   changed under it, and throws on.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

// A failure that travels to the caller: a classic error number and its
// text, and where there is one, the operation that failed and its path.
// A refusal is the program's own "no" where no call failed: it names the
// reason in place of an operation.
class Error : public std::runtime_error {
 public:
  Error(long number, std::string description, std::string operation = {},
        std::string path = {});

  // The error with the number's standard description, and where known the
  // operation that failed and its path.
  static Error FromNumber(long number, std::string operation = {},
                          std::string path = {});

  // The program refuses `path` itself, for the reason `why` ("a FIFO, not a
  // regular file"), under the error number the user is shown for it.
  static Error Refused(long number, std::string why, std::string path = {});

  long Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }
  // The call that failed; empty for a refusal.
  const std::string& Operation() const noexcept { return operation_; }
  // Why the program refused; empty for a failed call.
  const std::string& Reason() const noexcept { return reason_; }
  const std::string& Path() const noexcept { return path_; }

 private:
  long number_;
  std::string description_;
  std::string operation_;
  std::string reason_;
  std::string path_;
};

// Error numbers used across the program.
namespace errors {
inline constexpr long kInvalidCall = 5;
inline constexpr long kOverflow = 6;
inline constexpr long kOutOfMemory = 7;
inline constexpr long kSubscriptOutOfRange = 9;
inline constexpr long kTypeMismatch = 13;
inline constexpr long kInternal = 51;
inline constexpr long kBadFileName = 52;
inline constexpr long kFileNotFound = 53;
inline constexpr long kDeviceIo = 57;
inline constexpr long kFileExists = 58;
inline constexpr long kDiskFull = 61;
inline constexpr long kInputPastEnd = 62;
inline constexpr long kTooManyFiles = 67;
inline constexpr long kDeviceUnavailable = 68;
inline constexpr long kPermissionDenied = 70;
inline constexpr long kDiskNotReady = 71;
inline constexpr long kRenameAcrossDisks = 74;
inline constexpr long kPathFileAccess = 75;
inline constexpr long kPathNotFound = 76;
}  // namespace errors

// The standard description of an error number ("" for numbers without one).
std::string DescriptionOf(long number);

}  // namespace host
