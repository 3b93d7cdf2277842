// Whether a run may show GTK's dialogs, by its ids and the display's user,
// and how the display's user is found from the files the run would use.
#include "host/posix/desktop/display_owner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace velkox_test {
namespace {

using host::posix::DialogsRefusal;
using host::posix::DisplayOwner;
using host::posix::LocalXSocket;
using host::posix::RunIds;

// These tests settle who may see the dialogs and how that is worked out. DialogsRefusal weighs the
// run's ids against an optional display owner and gives a reason or nothing, LocalXSocket turns a
// DISPLAY text into a socket path or an empty text, and DisplayOwner looks at who owns the files
// the environment points to. The first two are plain tables; the last needs files of several
// users, so its fixture runs as root only and restores every variable it changed.
TEST(DialogsRefusal, OnlyTheDisplaysOwnUserAsItselfGetsTheDialogs) {
  constexpr uid_t me = 1000;
  constexpr uid_t other = 1001;
  struct Case {
    const char* name;
    // The order is effective user, real user, effective group, real group: {0, me, me, me} is a
    // program of root's started by me.
    RunIds ids;
    std::optional<uid_t> displayOwner;
    const char* refusedFor;  // a part of the reason, nullptr when shown
  };
  // An effective user of root is refused whoever owns the display, and differing ids are refused
  // even where the effective user owns it, as in {other, me, me, me} with owner other. A display
  // owned by root, or by nobody known, does not refuse an ordinary user.
  const Case cases[] = {
      {"the user on its own display", {me, me, me, me}, me, nullptr},
      {"no display owner found", {me, me, me, me}, std::nullopt, nullptr},
      {"an X server run as root", {me, me, me, me}, 0, nullptr},
      {"root", {0, 0, 0, 0}, std::nullopt, "root"},
      {"root on root's display", {0, 0, 0, 0}, 0, "root"},
      {"root on the user's display", {0, 0, 0, 0}, me, "root"},
      {"set-user-ID root", {0, me, me, me}, me, "root"},
      {"set-user-ID to a user", {other, me, me, me}, other, "set-user-ID"},
      {"set-user-ID, started by root",
       {other, 0, 0, 0},
       std::nullopt,
       "set-user-ID"},
      {"set-group-ID", {me, me, other, me}, me, "set-user-ID or set-group-ID"},
      {"real group differs alone", {me, me, me, other}, me, "set-group-ID"},
      {"another user's display",
       {me, me, me, me},
       other,
       "another user (uid 1001)"},
  };
  for (const Case& c : cases) {
    const auto refusal = DialogsRefusal(c.ids, c.displayOwner);
    if (c.refusedFor == nullptr) {
      EXPECT_FALSE(refusal) << c.name << ": " << refusal.value_or("");
    } else {
      // Fatal, because the next check dereferences the reason.
      ASSERT_TRUE(refusal) << c.name;
      EXPECT_NE(refusal->find(c.refusedFor), std::string::npos)
          << c.name << ": " << *refusal;
    }
  }
}

TEST(LocalXSocket, NamesTheSocketOfALocalDisplayOnly) {
  struct Case {
    const char* display;
    const char* socket;
  };
  // Only digits may follow the colon, with an optional dot and screen number that the path drops:
  // ":12.0" gives X12. Anything else gives an empty text, so ":0/../../etc" cannot lead out of the
  // socket folder.
  const Case cases[] = {
      {":0", "/tmp/.X11-unix/X0"},
      {":12.0", "/tmp/.X11-unix/X12"},
      {"unix:3", "/tmp/.X11-unix/X3"},
      {"unix:3.1", "/tmp/.X11-unix/X3"},
      {"localhost:10.0", ""},  // over TCP, as ssh forwards it
      {"host.example:0", ""},
      {":", ""},
      {":x", ""},
      {":0.", ""},
      {":0/../../etc", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalXSocket(c.display), c.socket) << c.display;
  }
  // std::getenv gives a null pointer when DISPLAY is not set.
  EXPECT_EQ(LocalXSocket(nullptr), "");
}

// Sets variables for one test and puts back what was there.
class Environment {
 public:
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    // Only the first change of a name records the old value; a second one would otherwise save the
    // test's own value as the one to restore.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string at once, since the setenv below may invalidate the pointer getenv
      // returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional means that the variable was not set, so it is unset again rather than set to
  // an empty text.
  std::map<std::string, std::optional<std::string>> saved_;
};

class DisplayOwnerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    char folder[] = "/tmp/velkox-display-owner-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    // No X socket of the machine's own, no Wayland socket beside them.
    environment_.Set("DISPLAY", "remote.example:0");
    environment_.Set("XDG_RUNTIME_DIR", folder);
    environment_.Set("WAYLAND_DISPLAY", nullptr);
    environment_.Set("XAUTHORITY", nullptr);
  }
  void TearDown() override {
    // The folder is still empty when SetUp skipped or could not create it, and TearDown runs even
    // then.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  // Makes a plain one-byte file, also where a socket is meant: the expectations rest on the owner
  // alone.
  std::string FileOf(const std::string& name, uid_t owner) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path).put('x');
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    return path;
  }

  std::string folder_;
  Environment environment_;
};

TEST_F(DisplayOwnerFiles, IsTheOwnerOfTheSocketsAndTheAuthority) {
  constexpr uid_t me = 1000;
  constexpr uid_t other = 1001;
  EXPECT_EQ(DisplayOwner(me), std::nullopt) << "nothing there";

  // GTK's first try with no WAYLAND_DISPLAY: wayland-0 in the runtime folder.
  FileOf("wayland-0", me);
  EXPECT_EQ(DisplayOwner(me), me);
  environment_.Set("WAYLAND_DISPLAY", "wayland-1");
  // A name that is set replaces the default, so the wayland-0 still lying there no longer counts.
  EXPECT_EQ(DisplayOwner(me), std::nullopt);
  FileOf("wayland-1", other);
  EXPECT_EQ(DisplayOwner(me), other);
  const std::string rootsSocket = FileOf("roots", 0);
  // An absolute path is taken as it is, not looked up in the runtime folder.
  environment_.Set("WAYLAND_DISPLAY", rootsSocket.c_str());
  EXPECT_EQ(DisplayOwner(me), std::nullopt) << "root's tells nothing";

  // The authority's cookie of another user's session refuses, even beside a
  // socket of the run's own user or of root.
  environment_.Set("WAYLAND_DISPLAY", "wayland-0");
  environment_.Set("XAUTHORITY", FileOf("others-authority", other).c_str());
  EXPECT_EQ(DisplayOwner(me), other);
  environment_.Set("XAUTHORITY", FileOf("my-authority", me).c_str());
  EXPECT_EQ(DisplayOwner(me), me);
  environment_.Set("WAYLAND_DISPLAY", rootsSocket.c_str());
  environment_.Set("XAUTHORITY", FileOf("roots-authority", 0).c_str());
  EXPECT_EQ(DisplayOwner(me), std::nullopt);
}

}  // namespace
}  // namespace velkox_test
