#include "host/posix/prefix_search.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_services.hpp"
#include "host/platform.hpp"
#include "host/posix/code_page.hpp"
#include "host/posix/key_in_file.hpp"
#include "host/posix/prefix_choice.hpp"
#include "host/posix/wine_paths.hpp"
#include "launchers/prefixes.hpp"
#include "posixfs/posixfs.hpp"
#include "winereg/reader.hpp"

namespace host::posix {

namespace {

// A line on standard error, in the locale's charset.
void Tell(const std::string& utf8) {
  const std::string text = Utf8ToCodePage(utf8 + "\n");
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<PrefixCandidate> GameCandidate(const std::string& prefix,
                                             const GameInRegistry& game) {
  std::optional<winereg::WineKey> key;
  try {
    key = FindKeyInFile(prefix + "/user.reg", game.key);
  } catch (const Error&) {
    return std::nullopt;  // a prefix whose registry cannot be read is no
                          // candidate
  }
  if (!key) return std::nullopt;
  const winereg::WineValue* value = winereg::FindValue(*key, game.value);
  // The run takes text only from a REG_SZ value (REG_EXPAND_SZ and the
  // rest read as empty, which names no folder): only such a prefix holds
  // the game for the run.
  if (value == nullptr || value->type != winereg::type::kSz) {
    return std::nullopt;
  }
  PrefixCandidate candidate{prefix, {}, {}, std::string(game.saveFile)};
  const std::string text = Utf16leToUtf8(std::string_view(
      reinterpret_cast<const char*>(value->data.data()), value->data.size()));
  // As the run reads it: up to the first NUL, then with the separator the
  // run puts before the save's name.
  candidate.saveDirectory = text.substr(0, text.find('\0'));
  std::string folder = candidate.saveDirectory;
  if (!folder.ends_with('\\')) folder += '\\';
  candidate.nativeSaveDirectory =
      MapToNative(folder, candidate.prefix).value_or(std::string());
  return candidate;
}

void SettlePrefix(const GameInRegistry& game) {
  if (const char* named = std::getenv("WINEPREFIX"); named && *named) {
    if (posixfs::IsAbsolute(named)) return;
    // Wine refuses such a prefix in these words.
    Tell("velkox: invalid directory " + NameForDisplay(named) +
         " in WINEPREFIX: not an absolute path");
    EndProgram();
  }
  const std::string home = HomeDirectory();
  if (!posixfs::IsAbsolute(home)) {
    // No ~/.wine and no launcher's folder is taken from wherever this run
    // was started.
    Tell(home.empty() ? "velkox: could not determine your home directory"
                      : "velkox: your home directory " + NameForDisplay(home) +
                            " is not an absolute path");
    return;
  }

  // ~/.wine by its real path, as the launchers' prefixes come.
  const auto wine = posixfs::RealPath(posixfs::JoinPath(home, ".wine"));
  std::vector<PrefixCandidate> candidates;
  std::vector<launchers::FoundPrefix> foundAt;
  for (auto& found : launchers::FindPrefixes(home)) {
    auto candidate = GameCandidate(found.path, game);
    if (!candidate) continue;
    if (wine && found.path == *wine) return;  // as without the search
    candidates.push_back(std::move(*candidate));
    foundAt.push_back(std::move(found));
  }
  if (candidates.empty()) {
    CurrentFace().ShowAside(NoPrefixText(game.value));
    return;
  }

  std::size_t chosen = 0;
  if (candidates.size() > 1) {
    // The launchers' records are read only for a choice.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      DescribeCandidate(foundAt[i], candidates[i]);
    }
    MarkNewestSave(candidates);
    const auto answer = CurrentFace().ChoosePrefix(candidates);
    if (!answer || *answer >= candidates.size()) EndProgram();
    chosen = *answer;
  }
  UsePrefix(candidates[chosen].prefix);
  Tell("Wine prefix: " + NameForDisplay(candidates[chosen].prefix));
}

}  // namespace host::posix
