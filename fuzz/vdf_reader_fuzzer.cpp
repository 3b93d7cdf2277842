// Steam's VDF reader over arbitrary text: no crash, and whatever it reads
// reads back the same once written out again with quotes and escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launchers/vdf.hpp"

namespace {

using launchers::VdfPair;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& folder : launchers::SteamLibraryFolders(text)) {
    Require(!folder.empty());
  }
  const auto pairs = launchers::ParseVdf(text);
  if (!pairs) return 0;
  std::string written;
  Write(*pairs, written);
  const auto again = launchers::ParseVdf(written);
  Require(again.has_value() && Same(*pairs, *again));
  return 0;
}
