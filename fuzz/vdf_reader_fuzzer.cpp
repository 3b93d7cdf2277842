// Steam's VDF reader over arbitrary text: no crash, whatever it reads
// reads back the same once written out again with quotes and escapes, and
// the library folders and the app's name, read as the text streams past
// (whole or a byte or two at a time), are those of the whole tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launchers/vdf.hpp"

namespace {

using launchers::VdfPair;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Escapes just the backslash and the quote: a"b becomes "a\"b". Other bytes, line breaks included,
// go between the quotes as they are.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Appends to out and calls itself for lists, so nested lists land between their parent's braces.
void Write(const std::vector<VdfPair>& pairs, std::string& out) {
  for (const auto& pair : pairs) {
    out += Quoted(pair.key);
    if (pair.isList) {
      out += " {\n";
      Write(pair.children, out);
      out += "}\n";
    } else {
      out += " " + Quoted(pair.text) + "\n";
    }
  }
}

// Order counts, and so does the letter case of keys; repeated keys must come back as often as they
// were read.
bool Same(const std::vector<VdfPair>& a, const std::vector<VdfPair>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].isList != b[i].isList ||
        a[i].text != b[i].text || !Same(a[i].children, b[i].children)) {
      return false;
    }
  }
  return true;
}

class Trickle final : public launchers::TextSource {
 public:
  explicit Trickle(std::string_view text) : text_(text) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min({size, piece_, text_.size()});
    text_.copy(buffer, count);
    text_.remove_prefix(count);
    // Switches between 1 and 2: 3 - 1 = 2, then 3 - 2 = 1.
    piece_ = 3 - piece_;
    return count;
  }

 private:
  std::string_view text_;
  std::size_t piece_ = 1;
};

// The four-iterator std::equal also compares lengths, so "path" does not match "paths". Bytes
// outside A to Z are compared unchanged.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

bool AllDigits(std::string_view s) {
  // all_of is true for an empty range, so the empty key has to be ruled out separately.
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// The folders as read from the whole tree, and the bound on their count.
std::vector<std::string> FoldersInTree(const std::vector<VdfPair>& pairs) {
  std::vector<std::string> folders;
  for (const auto& root : pairs) {
    if (!root.isList || !SameIgnoringAsciiCase(root.key, "libraryfolders")) {
      continue;
    }
    for (const auto& entry : root.children) {
      if (!AllDigits(entry.key)) continue;
      // An entry may hold its folder directly, as in "1" "/games", or be a list with the folder
      // under path.
      if (!entry.isList) {
        if (!entry.text.empty()) folders.push_back(entry.text);
        continue;
      }
      for (const auto& field : entry.children) {
        // An empty path is passed over and the first one with text ends the search, so a list
        // entry adds at most one folder.
        if (!field.isList && SameIgnoringAsciiCase(field.key, "path") &&
            !field.text.empty()) {
          folders.push_back(field.text);
          break;
        }
      }
    }
  }
  // 1024 folders are kept; with 1025 the answer is none at all, not the first 1024.
  if (folders.size() > 1024) folders.clear();
  return folders;
}

// An AppState list without a usable name does not end the search; a later one may still supply it.
std::optional<std::string> AppNameInTree(const std::vector<VdfPair>& pairs) {
  for (const auto& root : pairs) {
    if (!root.isList || !SameIgnoringAsciiCase(root.key, "AppState")) continue;
    for (const auto& field : root.children) {
      if (!field.isList && SameIgnoringAsciiCase(field.key, "name") &&
          !field.text.empty()) {
        return field.text;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto folders = launchers::SteamLibraryFolders(text);
  for (const auto& folder : folders) Require(!folder.empty());
  const auto appName = launchers::SteamAppName(text);
  Trickle folderPieces(text);
  Require(launchers::SteamLibraryFolders(folderPieces) == folders);
  Trickle namePieces(text);
  Require(launchers::SteamAppName(namePieces) == appName);
  const auto pairs = launchers::ParseVdf(text);
  // Text the tree parser rejects must give nothing from the streaming readers either, even where a
  // folder or name came before the fault.
  if (!pairs) {
    Require(folders.empty() && !appName);
    return 0;
  }
  Require(folders == FoldersInTree(*pairs));
  Require(appName == AppNameInTree(*pairs));
  std::string written;
  Write(*pairs, written);
  const auto again = launchers::ParseVdf(written);
  // The trees are compared, not the texts, because Write uses its own spacing and quotes every key
  // and text.
  Require(again.has_value() && Same(*pairs, *again));
  return 0;
}
