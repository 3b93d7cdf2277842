// Host services: modal notices, the immediate end of the program and the
// report for errors that nothing handles. Everything the
// core needs from the platform goes through the Platform chosen at start-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/platform.hpp"

namespace host {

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

// Tells the failure as a line on standard error: its description, then the
// call that failed or the reason for a refusal, and the path, as the report
// shows them.
void TellFailure(const Error& failure);
// Tells why the last registry call answered a failure status, when the
// platform knows (Platform::TakeRegistryFailure).
void TellFailureBehindAnswer();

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
