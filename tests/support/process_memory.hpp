// This process's memory as the kernel counts it, for the tests that bound
// what a piece of work costs.
#pragma once

#include <fstream>
#include <string>

namespace velkox_test {

// A field of this process's /proc status in KiB ("VmRSS", "VmHWM"); -1
// where there is none.
inline long StatusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Makes the peak resident memory this process's present one.
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace velkox_test
