// Host services: the error model, modal notices, the immediate end of the
// program and the report for errors that nothing handles. Everything the
// core needs from the platform goes through the Platform chosen at start-up.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/platform.hpp"

namespace host {

// A failure that travels to the caller: a classic error number and its text.
class Error : public std::runtime_error {
 public:
  Error(long number, std::string description);

  // The error with the number's standard description.
  static Error FromNumber(long number);

  long Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }

 private:
  long number_;
  std::string description_;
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

// Thrown by EndProgram; only the entry point catches it.
struct ProgramEnd {};

// The program's title, the caption of every notice.
inline constexpr std::string_view kProgramTitle = "VelkoX";

// Shows a modal notice and returns when the user has dismissed it.
void ShowNotice(std::string_view text, NoticeStyle style);

// Ends the program at once: unwinds to the entry point, which exits with the
// status for an early end. Nothing further is shown or written.
[[noreturn]] void EndProgram();

// The host's own report for an error that no step handled.
void ReportUnhandledError(const Error& error);

// Exit statuses decided by the entry point.
namespace exit_status {
inline constexpr int kFinished = 0;
inline constexpr int kEnded = 1;
inline constexpr int kUsage = 2;
inline constexpr int kUnhandledError = 3;
// The save was stored, but an error came after it (the finish notice could
// not be shown): not the unchanged save that kUnhandledError stands for.
inline constexpr int kStoredThenFailed = 4;
}  // namespace exit_status

// Called once the save is stored: an error after it no longer means the save
// is unchanged.
void NoteSaveStored();

// Runs `body` the way the entry point runs the program: maps the normal end,
// EndProgram and unhandled errors (after the host's report) to exit statuses.
int RunToExitStatus(const std::function<void()>& body);

// The platform every host service uses; set once at start-up (tests set a
// scripted one).
Platform& Current();
void Use(Platform& platform);

// Makes `platform` current for the scope, then restores the previous one.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace host
