// The Windows status codes that registry calls answer, on every host: the
// Win32 host passes them through from advapi32, the POSIX host answers
// them itself.
#pragma once

namespace host::status {

inline constexpr long kSuccess = 0;
inline constexpr long kFileNotFound = 2;
inline constexpr long kAccessDenied = 5;
inline constexpr long kInvalidHandle = 6;
// Another program has the file open: a wineserver of the prefix.
inline constexpr long kSharingViolation = 32;
// Another writer of this program kept the file locked too long.
inline constexpr long kLockViolation = 33;
inline constexpr long kInvalidParameter = 87;
// ERROR_DISK_FULL; not the classic error number for a full disk (61).
inline constexpr long kNotEnoughSpace = 112;
inline constexpr long kMoreData = 234;
// ERROR_NOACCESS: a bad data pointer.
inline constexpr long kNoAccess = 998;
// The text is not a registry file, or one that cannot be edited safely.
inline constexpr long kBadDatabase = 1009;
// The key was in the file when opened and is gone now.
inline constexpr long kKeyDeleted = 1018;
inline constexpr long kChildMustBeVolatile = 1021;

}  // namespace host::status
