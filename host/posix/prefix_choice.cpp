/*
 * Gathers and words what a player reads when several Wine prefixes hold the game.
 * DescribeCandidate comes first and needs the prefix, save folder and save name that GameCandidate
 * has already set. MarkNewestSave then compares the write times it stored, over the whole list,
 * and ShownCandidate turns one finished candidate into text. Data passes between these steps only
 * in the PrefixCandidate fields.
 */
#include "host/posix/prefix_choice.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "host/posix/code_page.hpp"
#include "host/posix/display_text.hpp"
#include "host/posix/messages.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/wine_paths.hpp"
#include "host/save_place.hpp"

namespace host::posix {

namespace {

// When the file was last written; none when it is not there as the run
// would find it (missing, hidden, not a regular file).
std::optional<std::chrono::system_clock::time_point> LastWritten(
    const std::string& path) {
  if (ProbeNativeFile(path).outcome != ProbeResult::Outcome::Found) {
    return std::nullopt;
  }
  struct stat info {};
  // The file can vanish between the probe and this call; it then counts as not there.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // The nanoseconds are kept, so two saves written within the same second can still be ordered.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

std::string LocalMinute(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return "?";
  char text[32];
  // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified. A
  // four-digit year takes 16 characters plus the terminator.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return "?";
  }
  return text;
}

}  // namespace

std::string NoPrefixText(std::string_view valueName) {
  return Fill(Tr("No Wine prefix in the places searched holds the game's "
                 "registry value (%s). A prefix can be named in WINEPREFIX: "
                 "WINEPREFIX=<path of the prefix> velkox"),
              {valueName});
}

void DescribeCandidate(const launchers::FoundPrefix& found,
                       PrefixCandidate& candidate) {
  candidate.launcher = launchers::LauncherName(found.launcher);
  candidate.game = launchers::GameName(found);
  // The save's path as the run makes it from the registered folder.
  const auto native =
      MapToNative(SavePathIn(candidate.saveDirectory, candidate.saveFile),
                  candidate.prefix);
  // A folder that maps to no native path gives no time, just like a missing save.
  candidate.saveWritten = native ? LastWritten(*native) : std::nullopt;
}

void MarkNewestSave(std::vector<PrefixCandidate>& candidates) {
  std::optional<std::chrono::system_clock::time_point> newest;
  for (const auto& candidate : candidates) {
    if (candidate.saveWritten && (!newest || *candidate.saveWritten > *newest))
      newest = candidate.saveWritten;
  }
  for (auto& candidate : candidates) {
    // Saves tied for the latest time are all marked. With no save anywhere, `newest` is empty and
    // would equal each empty `saveWritten`, so it is tested first.
    candidate.newestSave = newest && candidate.saveWritten == newest;
  }
}

CandidateLines ShownCandidate(const PrefixCandidate& candidate) {
  CandidateLines lines;
  lines.summary =
      DisplayText(candidate.launcher + " — " + candidate.saveFile) + " " +
      (!candidate.saveWritten
           ? std::string(Tr("none"))
           : LocalMinute(*candidate.saveWritten) +
                 (candidate.newestSave ? Fill(" (%s)", {Tr("newest")}) : ""));
  const std::string game = DisplayName(candidate.game, kGameNameColumns);
  if (!game.empty()) lines.game = Fill(Tr("Game: %s"), {game});
  lines.prefix = NameForDisplay(candidate.prefix);
  return lines;
}

const char* ChoicePrompt() { return Tr("Choose a Wine prefix:"); }

}  // namespace host::posix
