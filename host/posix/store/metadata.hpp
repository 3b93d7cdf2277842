// What a store must carry over from the old file to the new one, and what it
// must check first: the links on the way to the file and who owns them, its
// extended attributes (ACLs and Wine's DOS attributes among them), and the
// state that tells whether a loaded file changed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace host::posix {

// A path followed through every symbolic link on the way, by hand, so that
// the owner of each link is known.
struct FollowedLink {
  std::string path;
  uid_t owner = 0;
};
struct ResolvedPath {
  std::string target;               // the file the path finally names
  std::vector<FollowedLink> links;  // every link followed, in order
};
// Throws host::Error for a path that cannot be followed.
ResolvedPath ResolveLinks(const std::string& path);

// Whether the user could write the file described by `info` by its mode
// bits alone (owner, then groups, then others), as the kernel decides.
bool WritableBy(uid_t user, const struct stat& info);

// A run as root does not write through a link that another user owns to a
// file that user could not write; refuses such a link with error 75.
void RefuseForeignLinks(const ResolvedPath& resolved,
                        const struct stat& target);

// Every extended attribute of the file `from` (ACLs and Wine's DOS
// attributes among them), by name and value.
using ExtendedAttributes = std::vector<std::pair<std::string, std::string>>;
// `path` names the file in errors.
ExtendedAttributes ReadExtendedAttributes(int from, const std::string& path);
// Throws host::Error for one that cannot be set, unless the file holds the
// same value already.
void WriteExtendedAttributes(int to, const ExtendedAttributes& attributes,
                             const std::string& path);

// What tells a file's content was changed: its identity, size and times.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  static FileState Of(const struct stat& info);
  bool operator==(const FileState& other) const;
  // The same but for the change time, which a rename changes as well.
  bool SameContentAs(const FileState& other) const;
  // Whether the open file `fd` still has this state (its change time only
  // `withChangeTime`: before the store's own rename).
  bool StillHeldBy(int fd, bool withChangeTime) const;
};

}  // namespace host::posix
