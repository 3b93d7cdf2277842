#include "host/host_services.hpp"

#include <cstdio>
#include <new>
#include <optional>
#include <utility>

namespace host {

namespace {

Platform* current_platform = nullptr;
bool save_stored = false;

// Where it happened, for whoever reads of an error: "(call: path)", or the
// reason for a refusal in place of the call; "" where neither is known.
std::string WhereOf(const Error& error) {
  const std::string& where =
      error.Operation().empty() ? error.Reason() : error.Operation();
  if (where.empty()) return {};
  if (error.Path().empty()) return "(" + where + ")";
  return "(" + where + ": " + error.Path() + ")";
}

}  // namespace

std::string Platform::ReportHeading(long number) const {
  return "実行時エラー '" + std::to_string(number) + "':";
}

Platform& Current() {
  if (current_platform == nullptr) {
    throw Error::FromNumber(errors::kInternal);
  }
  return *current_platform;
}

void Use(Platform& platform) { current_platform = &platform; }

ScopedPlatform::ScopedPlatform(Platform& platform)
    : previous_(current_platform) {
  current_platform = &platform;
}

ScopedPlatform::~ScopedPlatform() { current_platform = previous_; }

void ShowNotice(std::string_view text, NoticeStyle style) {
  Current().ShowMessageBox(std::string(text), style);
}

void EndProgram() { throw ProgramEnd{}; }

void NoteSaveStored() { save_stored = true; }

void TellFailureBehindAnswer() {
  if (const auto failure = Current().TakeRegistryFailure()) {
    TellFailure(*failure);
  }
}

void TellFailure(const Error& failure) {
  // In the platform's words where there is one (a test may have none).
  std::string line = current_platform != nullptr
                         ? current_platform->DescriptionFor(failure)
                         : failure.Description();
  if (const std::string where = WhereOf(failure); !where.empty()) {
    line += " " + where;
  }
  try {
    line = Current().ToCodePage(line);
  } catch (const Error&) {
    // A code page that cannot be had: the line as it is.
  }
  line += "\n";
  // Only the reason beside an answer already shown: a line that cannot be
  // written changes nothing of the run.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ReportUnhandledError(const Error& error) {
  const Platform& platform = Current();
  std::string report = platform.ReportHeading(error.Number()) + "\n\n" +
                       platform.DescriptionFor(error);
  // Where it happened, after the description, for whoever reads the report:
  // the call that failed, or why the program refused.
  if (const std::string where = WhereOf(error); !where.empty()) {
    report += "\n" + where;
  }
  ShowNotice(report, NoticeStyle::Critical);
}

int RunToExitStatus(const std::function<void()>& body) {
  std::optional<Error> failure;
  save_stored = false;
  try {
    body();
    return exit_status::kFinished;
  } catch (const ProgramEnd&) {
    return exit_status::kEnded;
  } catch (const Error& error) {
    failure = error;
  } catch (const std::bad_alloc&) {
    failure = Error::FromNumber(errors::kOutOfMemory);
  } catch (const std::exception& other) {
    // Anything else is a fault of the program itself: report it as such.
    failure = Error(errors::kInternal,
                    DescriptionOf(errors::kInternal) + other.what());
  }
  try {
    ReportUnhandledError(*failure);
  } catch (...) {
    // The report could not be shown either; the exit status still tells.
  }
  return save_stored ? exit_status::kStoredThenFailed
                     : exit_status::kUnhandledError;
}

}  // namespace host
