// The one error model of the program. A failure travels as an Error
// exception from where it happens to the entry point, which decides the
// exit status; the end of the program on purpose travels as ProgramEnd
// (host_services.hpp). Nothing in between catches either, but for the one
// probe that turns some errors into "not found".
#pragma once

#include <stdexcept>
#include <string>

namespace host {

// A failure that travels to the caller: a classic error number and its
// text, and where there is one, the operation that failed and its path.
class Error : public std::runtime_error {
 public:
  Error(long number, std::string description, std::string operation = {},
        std::string path = {});

  // The error with the number's standard description.
  static Error FromNumber(long number);

  long Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }
  const std::string& Operation() const noexcept { return operation_; }
  const std::string& Path() const noexcept { return path_; }

 private:
  long number_;
  std::string description_;
  std::string operation_;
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
