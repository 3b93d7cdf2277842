// The new content's file, until it takes the old file's name. Where the file
// system offers unnamed files (O_TMPFILE) it has no name at all until just
// before the rename; elsewhere it has a hidden one beside the old file. While
// it exists, SIGINT, SIGTERM and SIGHUP remove its name before they end the
// process as they would have.
#pragma once

#include <memory>
#include <string>

#include "host/posix/posix_files.hpp"

namespace host::posix {

class SignalCleanup;

class StagedFile {
 public:
  // In the directory open as `directory`, for the file named `name` there.
  StagedFile(int directory, const std::string& name);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int Get() const { return file_.Get(); }
  // Gives the file its name if it has none yet, closes it and renames it
  // over `name_`. Throws host::Error with the old file in place.
  void Place();

 private:
  void TakeName(int tries);

  std::unique_ptr<SignalCleanup> cleanup_;  // first in, last out
  int directory_;
  std::string name_;
  std::string staged_;  // its own name, once it has one
  Descriptor file_;
  bool named_ = false;
  bool placed_ = false;
};

}  // namespace host::posix
