// The registry editor: after an edit it calls a success, the reader finds
// the value with exactly the data set and every other key and value as
// before; an edit it refuses leaves nothing; setting the same value again
// changes nothing. The first byte picks the value's type and data; the rest
// is the file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "winereg/editor.hpp"
#include "winereg/reader.hpp"
#include "winereg/text.hpp"

namespace {

using winereg::TextEdit;
using winereg::WineKey;
using winereg::WineValue;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint64_t kStamp = 0x01dda4c60000abcdull;

WineValue ValueFor(std::uint8_t choice) {
  const std::vector<std::uint8_t> text = {'W', 0, 'X', 0, 0x5C, 0x30, 0, 0};
  switch (choice % 4) {
    case 0:
      return {"SaveDir", winereg::type::kSz, text};
    case 1:
      return {"savedir", winereg::type::kDword, {1, 2, 3, choice}};
    case 2:
      return {"", winereg::type::kBinary,
              std::vector<std::uint8_t>(choice, 0xAB)};
    default:
      return {"\xE3\x82\xBB", winereg::type::kExpandSz, text};
  }
}

std::vector<WineKey> KeysOtherThan(const std::vector<WineKey>& keys,
                                   std::string_view path) {
  std::vector<WineKey> others;
  for (const WineKey& key : keys) {
    if (!winereg::NamesEqual(key.path, path)) others.push_back(key);
  }
  return others;
}

bool SameKeys(const std::vector<WineKey>& a, const std::vector<WineKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!winereg::NamesEqual(a[i].path, b[i].path) ||
        a[i].values != b[i].values) {
      return false;
    }
  }
  return true;
}

void Edit(std::string_view text, std::string_view keyPath,
          const WineValue& value) {
  const TextEdit edit = winereg::SetValueInText(text, keyPath, value, kStamp);
  if (edit.outcome != TextEdit::Outcome::kChanged) {
    Require(edit.text.empty());
    return;
  }
  const auto key = winereg::FindKey(edit.text, keyPath);
  Require(key.has_value());
  const WineValue* stored = winereg::FindValue(*key, value.name);
  Require(stored != nullptr && stored->type == value.type &&
          stored->data == value.data);
  const auto before = winereg::ReadAllKeys(text);
  const auto after = winereg::ReadAllKeys(edit.text);
  Require(before.has_value() && after.has_value());
  Require(SameKeys(KeysOtherThan(*before, key->path),
                   KeysOtherThan(*after, key->path)));
  const TextEdit again =
      winereg::SetValueInText(edit.text, keyPath, value, kStamp + 1);
  Require(again.outcome == TextEdit::Outcome::kUnchanged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const WineValue value = ValueFor(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  Edit(text, "Software\\QUORINDALE\\VELKO", value);
  Edit(text, "Software", value);
  return 0;
}
