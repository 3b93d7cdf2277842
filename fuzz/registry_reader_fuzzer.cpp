// Registry-file reader over arbitrary text: a few fixed key paths, and one
// taken from the input's first line, looked up in the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/posix/wine_registry.hpp"

namespace {

using host::posix::FindKey;
using host::posix::FindValue;
using host::posix::NamesEqual;
using host::posix::WineKey;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckKey(const WineKey& key) {
  // Every value the key holds is found again under its own name.
  for (const auto& value : key.values) {
    Require(NamesEqual(value.name, value.name));
    const auto* found = FindValue(key, value.name);
    Require(found != nullptr);
    Require(NamesEqual(found->name, value.name));
  }
  FindValue(key, "SaveDir");
  FindValue(key, "");
}

void Look(std::string_view text, std::string_view path) {
  if (const auto key = FindKey(text, path)) {
    Require(!path.empty());
    CheckKey(*key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Look(input, "Software\\QUORINDALE\\VELKO");
  Look(input, "Software");
  Look(input, "Control Panel\\Desktop");
  Look(input, "");

  const auto newline = input.find('\n');
  if (newline != std::string_view::npos) {
    const std::string_view path = input.substr(0, newline);
    Look(input.substr(newline + 1), path);
    // Case-insensitive equality is symmetric.
    const auto tab = path.find('\t');
    if (tab != std::string_view::npos) {
      const auto left = path.substr(0, tab);
      const auto right = path.substr(tab + 1);
      Require(NamesEqual(left, right) == NamesEqual(right, left));
    }
  }
  return 0;
}
