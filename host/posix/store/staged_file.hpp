// The new content's file, until it takes the old file's name. Where the file
// system offers unnamed files (O_TMPFILE) it has no name at all until just
// before the rename; elsewhere it has a hidden one beside the old file. While
// it exists, SIGINT, SIGTERM and SIGHUP remove its name before they end the
// process as they would have.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/posix/fd.hpp"

namespace host::posix {

class SignalCleanup;

class StagedFile {
 public:
  // In the directory open as `directory`, whose path is `folder` (for
  // errors), for the file named `name` there.
  StagedFile(int directory, const std::string& folder, const std::string& name);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Open for reading as well: the store maps the bytes from it once filled.
  int Get() const { return file_.Get(); }
  // Gives the file its name if it has none yet, closes it, renames it over
  // `name_` and flushes the directory. Throws host::Error with the old file
  // in place.
  //
  // With `confirmOld`, the new file and the old are exchanged instead
  // (RENAME_EXCHANGE), the directory is flushed, and `confirmOld` is given
  // the name the old file then has: should it throw, they are exchanged
  // back, the old file keeps its name and what it threw is thrown; else the
  // old file is removed at once, the last step of the store. Where
  // the file system cannot exchange, the new file is renamed over the old
  // without that look. Either way the old file is never left without a
  // name: at worst (the process killed between the exchange and the
  // removal) it stays whole under the staged name.
  void Place(const std::function<void(const std::string&)>& confirmOld = {});

 private:
  void TakeName(int tries);
  void FlushDirectory() const;
  // After a look at the old file found it changed: the old file back under
  // its name.
  void PutBack();

  std::unique_ptr<SignalCleanup> cleanup_;  // first in, last out
  // A path in the directory, for errors.
  std::string PathOf(const std::string& name) const;

  int directory_;
  std::string folder_;
  std::string name_;
  std::string staged_;  // its own name, once it has one
  Descriptor file_;
  bool named_ = false;
  bool placed_ = false;
};

}  // namespace host::posix
