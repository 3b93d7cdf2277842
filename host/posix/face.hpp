// The POSIX host's user interface, one face at a time: the terminal's, or a
// desktop's. Every notice, the picker, the choice of a Wine prefix and the
// asides go through the face that the entry point chooses when the run starts
// and hands to the prefix search and the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.hpp"

namespace host::posix {

// A Wine prefix that holds the game's registry value, offered for a choice.
struct PrefixCandidate {
  std::string prefix;         // the prefix's directory
  std::string saveDirectory;  // the registered folder, as the value holds it
  std::string nativeSaveDirectory;  // where that folder maps on this host
  std::string saveFile;             // the save's name in that folder
  // What the player knows it by, filled in for a choice: the launcher that
  // keeps it, the game the launcher records for it ("" when none), when
  // the save in the registered folder was last written (none without a
  // save) and whether no other candidate's save was written later.
  std::string launcher = {};
  std::string game = {};
  std::optional<std::chrono::system_clock::time_point> saveWritten = {};
  bool newestSave = false;
};

// What the picker asks for: one existing file, starting in
// `startDirectory`, offering one filter (its description and its
// ';'-separated patterns). The answer must stay under `limit` bytes in the
// code page (0: no limit); a path typed in Windows form maps through the
// drives of `prefix`, the run's.
struct FileRequest {
  std::string description;
  std::string patterns;
  std::string startDirectory;
  std::size_t limit = 0;
  std::optional<std::string> prefix = {};
};

class Face {
 public:
  virtual ~Face() = default;
  // Shows the text and returns when the user has dismissed it.
  virtual void ShowNotice(const std::string& text, NoticeStyle style) = 0;
  // Asks for the file; answers its full native path, or "" for a cancel. A
  // face that can say an answer is too long and ask again does; otherwise a
  // longer answer is refused as a cancel.
  virtual std::string PickFile(const FileRequest& request) = 0;
  // Asks which of several prefixes to use; nullopt for a cancel.
  virtual std::optional<std::size_t> ChoosePrefix(
      const std::vector<PrefixCandidate>& candidates) = 0;
  // Tells what the player should know before the notices that follow,
  // where the player looks: a line on standard error in a terminal, a
  // window on a desktop.
  virtual void ShowAside(const std::string& text) = 0;
};

}  // namespace host::posix
