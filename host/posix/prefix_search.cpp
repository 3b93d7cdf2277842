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
#include "registry/registry_access.hpp"
#include "winereg/reader.hpp"

namespace host::posix {

std::optional<PrefixCandidate> GameCandidate(const std::string& prefix) {
  std::optional<winereg::WineKey> key;
  try {
    key = FindKeyInFile(prefix + "/user.reg", kGameKey);
  } catch (const Error&) {
    return std::nullopt;  // a prefix whose registry cannot be read is no
                          // candidate
  }
  if (!key) return std::nullopt;
  const winereg::WineValue* value = winereg::FindValue(*key, kGameValue);
  if (value == nullptr) return std::nullopt;
  PrefixCandidate candidate{prefix, {}, {}};
  if (winereg::IsStringType(value->type)) {
    candidate.saveDirectory = mCommReg::TrimAtNull(Utf16leToUtf8(
        std::string_view(reinterpret_cast<const char*>(value->data.data()),
                         value->data.size())));
    candidate.nativeSaveDirectory =
        MapToNative(candidate.saveDirectory, candidate.prefix);
  }
  return candidate;
}

void SettlePrefix() {
  if (const char* named = std::getenv("WINEPREFIX"); named && *named) return;
  const std::string home = HomeDirectory();
  if (home.empty()) return;

  // ~/.wine by its real path, as the launchers' prefixes come.
  const auto wine = posixfs::RealPath(posixfs::JoinPath(home, ".wine"));
  std::vector<PrefixCandidate> candidates;
  std::vector<launchers::FoundPrefix> foundAt;
  for (auto& found : launchers::FindPrefixes(home)) {
    auto candidate = GameCandidate(found.path);
    if (!candidate) continue;
    if (wine && found.path == *wine) return;  // as without the search
    candidates.push_back(std::move(*candidate));
    foundAt.push_back(std::move(found));
  }
  if (candidates.empty()) {
    CurrentFace().ShowAside(std::string(kNoPrefixText));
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
  const std::string told = "Wine prefix: " + candidates[chosen].prefix + "\n";
  std::fwrite(told.data(), 1, told.size(), stderr);
  std::fflush(stderr);
}

}  // namespace host::posix
