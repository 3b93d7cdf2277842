#include "host/host_services.hpp"

#include <new>
#include <optional>
#include <utility>

namespace host {

namespace {

Platform* current_platform = nullptr;
bool save_stored = false;

}  // namespace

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

void ReportUnhandledError(const Error& error) {
  std::string report = "実行時エラー '" + std::to_string(error.Number()) +
                       "':\n\n" + error.Description();
  // Where it happened, after the description, for whoever reads the report:
  // the call that failed, or why the program refused.
  const std::string& where =
      error.Operation().empty() ? error.Reason() : error.Operation();
  if (!where.empty()) {
    report += "\n(" + where;
    if (!error.Path().empty()) report += ": " + error.Path();
    report += ")";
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
