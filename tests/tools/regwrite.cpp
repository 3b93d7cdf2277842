// Test tool: stores registry values through the core's writer and reads them
// back through its reader, all in one process, so that volatile keys can be
// seen. Written against the core alone, to build for any host; on Windows a
// console program whose arguments arrive in the ANSI code page.
//
//   regwrite [<key path> <value name> <kind> <value> | --read <key> <name>]...
//
// kind: String, Integer, Long, Boolean (True/False), Byte() (hex pairs),
// Double or Empty. Prints "true" or "false" for each write and
// "<type name>:<value>" for each read. Exit status: 0 when every write
// answered true, 1 when one answered false or a read ended the program,
// 2 for a usage error.
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_services.hpp"
#include "registry/registry_access.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using mCommReg::RegistryValue;

std::optional<long long> Integer(const std::string& text, long long low,
                                 long long high) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || number < low || number > high) return std::nullopt;
  return number;
}

std::optional<RegistryValue> Parse(const std::string& kind,
                                   const std::string& text) {
  if (kind == "String") return RegistryValue(text);
  if (kind == "Integer") {
    const auto number = Integer(text, INT16_MIN, INT16_MAX);
    if (!number) return std::nullopt;
    return RegistryValue(static_cast<std::int16_t>(*number));
  }
  if (kind == "Long") {
    const auto number = Integer(text, INT32_MIN, INT32_MAX);
    if (!number) return std::nullopt;
    return RegistryValue(static_cast<std::int32_t>(*number));
  }
  if (kind == "Boolean") {
    if (text == "True" || text == "true") return RegistryValue(true);
    if (text == "False" || text == "false") return RegistryValue(false);
    return std::nullopt;
  }
  if (kind == "Byte()") {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      std::uint8_t byte = 0;
      const char* pairEnd = text.data() + i + 2;
      const auto [stop, error] =
          std::from_chars(text.data() + i, pairEnd, byte, 16);
      if (error != std::errc() || stop != pairEnd) return std::nullopt;
      bytes.push_back(byte);
    }
    return RegistryValue(std::move(bytes));
  }
  if (kind == "Double") {
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') return std::nullopt;
    return RegistryValue(number);
  }
  if (kind == "Empty" && text.empty()) return RegistryValue();
  return std::nullopt;
}

std::string Show(const RegistryValue& value) {
  std::string out(value.TypeName());
  out += ':';
  const auto& storage = value.Get();
  if (const auto* text = std::get_if<std::string>(&storage)) {
    out += *text;
  } else if (const auto* number = std::get_if<double>(&storage)) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", *number);
    out += buffer;
  } else if (const auto* array = std::get_if<mCommReg::ByteArray>(&storage)) {
    for (const std::uint8_t byte : array->bytes) {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%02x", byte);
      out += buffer;
    }
  }
  return out;
}

struct Operation {
  bool read = false;
  std::string key;
  std::string name;
  RegistryValue value;
};

constexpr const char* kUsage =
    "usage: regwrite [<key path> <value name> <kind> <value> | --read <key "
    "path> <value name>]...\n";

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Like the Windows program: the C locale (the host converts through the
  // system code page), and "\n" line ends as on POSIX.
  _setmode(_fileno(stdout), _O_BINARY);
#else
  std::setlocale(LC_ALL, "");
#endif
  const auto platform = host::CreateHostPlatform();
  host::ScopedPlatform scope(*platform);

  // Arguments arrive in the code page, as the ANSI entry point gets them.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(platform->FromCodePage(argv[i]));
  }
  std::vector<Operation> operations;
  for (std::size_t i = 0; i < arguments.size();) {
    Operation operation;
    if (arguments[i] == "--read" && i + 2 < arguments.size()) {
      operation = {true, arguments[i + 1], arguments[i + 2], {}};
      i += 3;
    } else if (arguments[i] != "--read" && i + 3 < arguments.size()) {
      const auto value = Parse(arguments[i + 2], arguments[i + 3]);
      if (!value) {
        std::fputs(kUsage, stderr);
        return host::exit_status::kUsage;
      }
      operation = {false, arguments[i], arguments[i + 1], *value};
      i += 4;
    } else {
      std::fputs(kUsage, stderr);
      return host::exit_status::kUsage;
    }
    operations.push_back(std::move(operation));
  }
  if (operations.empty()) {
    std::fputs(kUsage, stderr);
    return host::exit_status::kUsage;
  }

  bool allStored = true;
  const int status = host::RunToExitStatus([&] {
    for (const Operation& operation : operations) {
      std::string line;
      if (operation.read) {
        line = Show(mCommReg::RegReadValue(host::kHkeyCurrentUser,
                                           operation.key, operation.name));
      } else {
        const bool stored =
            mCommReg::RegWriteValue(host::kHkeyCurrentUser, operation.key,
                                    operation.name, operation.value);
        allStored = allStored && stored;
        line = stored ? "true" : "false";
      }
      line = platform->ToCodePage(line) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  });
  if (status != host::exit_status::kFinished) return status;
  return allStored ? 0 : 1;
}
