// The probe: a normal file is found; hidden ones, folders and the rest are
// not.
#include "host/posix/posix_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "unit/posix/prefix_fixture.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

TEST_F(PrefixTest, TheProbeFindsNormalFilesOnly) {
  using Outcome = host::ProbeResult::Outcome;
  const fs::path dir = root / "probe";
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "plain.sav") << "x";
  std::ofstream(dir / ".hidden.sav") << "x";
  fs::create_symlink(dir / "plain.sav", dir / "link.sav");
  fs::create_symlink(dir / "gone.sav", dir / "dangling.sav");
  ASSERT_EQ(::mkfifo((dir / "fifo.sav").c_str(), 0600), 0);
  struct Case {
    std::string name;
    Outcome outcome;
  };
  const Case cases[] = {
      {"plain.sav", Outcome::Found},
      {"link.sav", Outcome::Found},  // a link to a regular file counts
      {".hidden.sav", Outcome::NotFound},
      {"folder", Outcome::NotFound},
      {"fifo.sav", Outcome::NotFound},
      {"dangling.sav", Outcome::NotFound},
      {"missing.sav", Outcome::NotFound},
      {"plain.sav/inside", Outcome::NotFound},  // through a file: no entry
      {"missing/inside", Outcome::NotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::posix::ProbeNativeFile((dir / c.name).string()).outcome,
              c.outcome)
        << c.name;
  }
}

}  // namespace
}  // namespace velkox_test
