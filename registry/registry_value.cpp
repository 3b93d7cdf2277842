/*
 * Names the kind a registry value holds and compares the two kinds that are structs of their own.
 */
#include "registry/registry_access.hpp"

namespace mCommReg {

namespace {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Lets Overloaded take its handler types from the lambdas, whose types cannot be written out.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

// Each kind meets a handler of exactly its own type, which wins over any conversion: a bool
// answers "Boolean", not "Integer".
std::string_view RegistryValue::TypeName() const {
  return std::visit(
      Overloaded{
          [](const std::monostate&) { return std::string_view("Empty"); },
          [](const std::string&) { return std::string_view("String"); },
          [](std::int16_t) { return std::string_view("Integer"); },
          [](std::int32_t) { return std::string_view("Long"); },
          [](bool) { return std::string_view("Boolean"); },
          [](double) { return std::string_view("Double"); },
          [](const DateValue&) { return std::string_view("Date"); },
          [](const ByteArray&) { return std::string_view("Byte()"); },
      },
      storage_);
}

bool operator==(const ByteArray& left, const ByteArray& right) {
  return left.lowerBound == right.lowerBound && left.bytes == right.bytes;
}

bool operator==(const DateValue& left, const DateValue& right) {
  return left.serial == right.serial;
}

}  // namespace mCommReg
