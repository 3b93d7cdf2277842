// The POSIX host's user interface, one face at a time: the terminal's, or a
// desktop's. Every notice, the picker and the choice of a Wine prefix go
// through the face chosen when the run starts.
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

class Face {
 public:
  virtual ~Face() = default;
  // Shows the text and returns when the user has dismissed it.
  virtual void ShowNotice(const std::string& text, NoticeStyle style) = 0;
  // Asks for one existing file, starting in `startDirectory`, offering one
  // filter (its description and its ';'-separated patterns). Answers the
  // full native path, or "" for a cancel.
  virtual std::string PickFile(const std::string& description,
                               const std::string& patterns,
                               const std::string& startDirectory) = 0;
  // The same for an answer that must stay under `limit` bytes in the code
  // page. A face that can say so and ask again does; this one answers as
  // PickFile does, and a longer answer is then refused as a cancel.
  virtual std::string PickFileWithin(const std::string& description,
                                     const std::string& patterns,
                                     const std::string& startDirectory,
                                     std::size_t /*limit*/) {
    return PickFile(description, patterns, startDirectory);
  }
  // Asks which of several prefixes to use; nullopt for a cancel.
  virtual std::optional<std::size_t> ChoosePrefix(
      const std::vector<PrefixCandidate>& candidates) = 0;
  // Tells what the player should know before the notices that follow,
  // where the player looks: a line on standard error in a terminal, a
  // window on a desktop.
  virtual void ShowAside(const std::string& text) = 0;
};

// The face of this run; the terminal's unless another was chosen.
Face& CurrentFace();
void UseFace(Face& face);

}  // namespace host::posix
