#include "host/posix/prefix_search.hpp"

#include <cstdlib>
#include <string>

#include "host/host_services.hpp"
#include "host/platform.hpp"
#include "host/posix/code_page.hpp"
#include "host/posix/key_in_file.hpp"
#include "host/posix/messages.hpp"
#include "host/posix/prefix_choice.hpp"
#include "host/posix/terminal.hpp"
#include "host/posix/wine_paths.hpp"
#include "host/save_place.hpp"
#include "launchers/prefixes.hpp"
#include "posixfs/posixfs.hpp"
#include "winereg/reader.hpp"

namespace host::posix {

std::optional<PrefixCandidate> GameCandidate(const std::string& prefix,
                                             const GameInRegistry& game) {
  std::optional<winereg::WineKey> key;
  try {
    key = FindKeyInFile(UserRegistryFileOf(prefix), game.key);
  } catch (const Error&) {
    return std::nullopt;  // a prefix whose registry cannot be read is no
                          // candidate
  }
  if (!key) return std::nullopt;
  const winereg::WineValue* value = winereg::FindValue(*key, game.value);
  // Only a value the run takes its folder from holds the game for the run:
  // REG_EXPAND_SZ and the rest name no folder.
  if (value == nullptr || value->type != reg::kSz) return std::nullopt;
  PrefixCandidate candidate{prefix, {}, {}, std::string(game.saveFile)};
  candidate.saveDirectory = SaveFolderOf(
      value->type, Utf16leToUtf8(std::string_view(
                       reinterpret_cast<const char*>(value->data.data()),
                       value->data.size())));
  // The folder as the save's path has it: with the separator the run puts
  // before the save's name.
  candidate.nativeSaveDirectory =
      MapToNative(SavePathIn(candidate.saveDirectory, ""), candidate.prefix)
          .value_or(std::string());
  return candidate;
}

std::optional<std::string> SettlePrefix(const GameInRegistry& game,
                                        Face& face) {
  if (const char* named = std::getenv("WINEPREFIX"); named && *named) {
    if (posixfs::IsAbsolute(named)) return named;
    // Wine refuses such a prefix in these English words.
    TellOnStandardError(
        Fill(Tr("velkox: invalid directory %s in WINEPREFIX: not an "
                "absolute path"),
             {NameForDisplay(named)}));
    EndProgram();
  }
  const std::string home = HomeDirectory();
  if (!posixfs::IsAbsolute(home)) {
    // No ~/.wine and no launcher's folder is taken from wherever this run
    // was started.
    TellOnStandardError(
        home.empty()
            ? Tr("velkox: could not determine your home directory")
            : Fill(Tr("velkox: your home directory %s is not an absolute "
                      "path"),
                   {NameForDisplay(home)}));
    return std::nullopt;
  }

  // ~/.wine by its real path, as the launchers' prefixes come.
  const auto wine = posixfs::RealPath(posixfs::JoinPath(home, ".wine"));
  std::string homeWine = posixfs::JoinPath(home, ".wine");
  std::vector<PrefixCandidate> candidates;
  std::vector<launchers::FoundPrefix> foundAt;
  for (auto& found : launchers::FindPrefixes(home)) {
    auto candidate = GameCandidate(found.path, game);
    if (!candidate) continue;
    if (wine && found.path == *wine) return homeWine;  // as without the search
    candidates.push_back(std::move(*candidate));
    foundAt.push_back(std::move(found));
  }
  if (candidates.empty()) {
    face.ShowAside(NoPrefixText(game.value));
    return homeWine;
  }

  std::size_t chosen = 0;
  if (candidates.size() > 1) {
    // The launchers' records are read only for a choice.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      DescribeCandidate(foundAt[i], candidates[i]);
    }
    MarkNewestSave(candidates);
    const auto answer = face.ChoosePrefix(candidates);
    if (!answer || *answer >= candidates.size()) EndProgram();
    chosen = *answer;
  }
  TellOnStandardError(
      Fill(Tr("Wine prefix: %s"), {NameForDisplay(candidates[chosen].prefix)}));
  return std::move(candidates[chosen].prefix);
}

}  // namespace host::posix
