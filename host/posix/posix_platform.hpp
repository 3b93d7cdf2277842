// The POSIX host's platform, made for one run: the registry and the drives
// of the run's Wine prefix, and the face the run shows itself in.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/platform.hpp"
#include "host/posix/face.hpp"

namespace host::posix {

// `face` must outlive the platform. Without a prefix there is no registry
// file (every key is missing) and no drive maps.
std::unique_ptr<Platform> CreatePosixPlatform(std::optional<std::string> prefix,
                                              Face& face);

}  // namespace host::posix
