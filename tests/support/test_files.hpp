// Whole-file reads and writes and throwaway directories, for the tests that
// work on real files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkox_test {

// Through a string stream: GCC 12 at -O2 takes a string built from
// istreambuf_iterators for a possible null dereference (-Wnull-dereference).
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// `text` with `from` (which must occur exactly once) replaced by `to`.
inline std::string ReplaceOnce(std::string text, std::string_view from,
                               std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path,
                       const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Gives `root` and all it holds to `user` and its group, links themselves
// rather than what they lead to.
inline void GiveAllTo(const std::filesystem::path& root, uid_t user) {
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    ::lchown(entry.path().c_str(), user, user);
  }
  ::lchown(root.c_str(), user, user);
}

// A fresh directory under /tmp (or `parent`), removed with all it holds when
// it goes, whatever permissions a test took away inside it.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix,
                              const std::string& parent = "/tmp") {
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    namespace fs = std::filesystem;
    std::error_code walking;
    for (fs::recursive_directory_iterator entry(
             path_, fs::directory_options::skip_permission_denied, walking),
         end;
         !walking && entry != end; entry.increment(walking)) {
      std::error_code ignored;
      if (!entry->is_symlink(ignored)) {
        fs::permissions(entry->path(), fs::perms::owner_all,
                        fs::perm_options::add, ignored);
      }
    }
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velkox_test
