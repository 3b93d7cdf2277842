// The steps of a replacement, in order: refuse what may not be replaced,
// write and flush the new file with what the old one keeps besides its
// bytes, look at the old file a last time with writers shut out, rename the
// new file over it, flush the folder.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/host_services.hpp"
#include "host/win32/store/busy.hpp"
#include "host/win32/store/read_record.hpp"
#include "host/win32/store/store.hpp"
#include "host/win32/win32_errors.hpp"
#include "host/win32/win32_handles.hpp"
#include "host/win32/win32_text.hpp"

namespace host::win32 {

namespace {

// Attributes SetFileInformationByHandle accepts; the rest belong to the
// file system.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) throw LastError("GetFullPathNameW", path);
  std::wstring full(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    throw LastError("GetFullPathNameW", path);
  }
  full.resize(length);
  return full;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names of a replacement: the target, its folder, and a hidden name
// beside it for the new file.
class Names {
 public:
  explicit Names(const std::wstring& fullPath) : target_(fullPath) {
    const auto separator = fullPath.find_last_of(L"\\/");
    folder_ = fullPath.substr(0, separator + 1);
    stem_ = folder_ + L"." + fullPath.substr(separator + 1) + L".velkox-";
    seed_ = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
            GetTickCount64();
  }

  const std::wstring& Target() const { return target_; }
  // Without its last separator, but for a drive's root.
  std::wstring Folder() const {
    const bool root = folder_.size() <= 3;
    return root ? folder_ : folder_.substr(0, folder_.size() - 1);
  }
  // A name of ours that no file has now.
  std::wstring Unused() {
    for (;;) {
      // A step of a 64-bit linear congruential generator: names differ from
      // run to run and from one another.
      seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
      wchar_t suffix[9] = {};
      swprintf(suffix, 9, L"%08lx",
               static_cast<unsigned long>((seed_ >> 32) & 0xFFFFFFFFu));
      std::wstring name = stem_ + suffix;
      if (!Exists(name)) return name;
    }
  }

 private:
  std::wstring target_;
  std::wstring folder_;
  std::wstring stem_;
  std::uint64_t seed_;
};

// The new file under a hidden name beside the target; removed unless it
// took the target's place.
class StagedFile {
 public:
  explicit StagedFile(Names& names) {
    for (;;) {
      path_ = names.Unused();
      file_ = UniqueFile(CreateFileW(
          path_.c_str(),
          GENERIC_WRITE | READ_CONTROL | WRITE_DAC | FILE_WRITE_ATTRIBUTES, 0,
          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file_) return;
      const DWORD error = GetLastError();
      // Someone took the name in between: another.
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        throw ErrorFromWin32(error, "CreateFileW", path_);
      }
    }
  }
  ~StagedFile() {
    file_.Reset();
    if (!placed_) DeleteFileW(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  HANDLE Get() const { return file_.Get(); }
  const std::wstring& Path() const { return path_; }
  void Close() {
    if (!CloseHandle(file_.Release())) throw LastError("CloseHandle", path_);
  }
  void Placed() { placed_ = true; }

 private:
  std::wstring path_;
  UniqueFile file_;
  bool placed_ = false;
};

void WriteAll(HANDLE file, const std::wstring& path,
              std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto count = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), count, &written, nullptr)) {
      throw LastError("WriteFile", path);
    }
    if (written == 0) throw RefusedAnswer(errors::kDeviceIo, "WriteFile", path);
    bytes = bytes.subspan(written);
  }
}

// A file system that keeps no security descriptors (FAT) answers these.
bool KeepsNoSecurity(DWORD status) {
  return status == ERROR_NOT_SUPPORTED || status == ERROR_INVALID_FUNCTION;
}

// A file's DACL and whether it is protected from inheritance; nothing where
// the file system keeps no security.
class Dacl {
 public:
  static std::optional<Dacl> Of(HANDLE file, const std::wstring& path) {
    Dacl dacl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &dacl.acl_, nullptr, &descriptor);
    if (KeepsNoSecurity(status)) return std::nullopt;
    if (status != ERROR_SUCCESS) {
      throw ErrorFromWin32(status, "GetSecurityInfo", path);
    }
    dacl.descriptor_.reset(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
      throw LastError("GetSecurityDescriptorControl", path);
    }
    dacl.protected_ = (control & SE_DACL_PROTECTED) != 0;
    return dacl;
  }

  // What the DACL lets everyone do: the rights it allows the Everyone SID,
  // less those it denies it. A null DACL lets everyone do everything.
  ACCESS_MASK Everyone() const {
    if (acl_ == nullptr) return GENERIC_ALL | STANDARD_RIGHTS_ALL | 0xFFFF;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0,
                                  0, 0, &everyone)) {
      return 0;
    }
    ACCESS_MASK allowed = 0;
    ACCESS_MASK denied = 0;
    for (DWORD i = 0; i < acl_->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(acl_, i, &entry)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      // Allowed and denied entries share their layout.
      const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
          !EqualSid(const_cast<DWORD*>(&ace->SidStart), everyone)) {
        continue;
      }
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        allowed |= ace->Mask & ~denied;
      } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
        denied |= ace->Mask & ~allowed;
      }
    }
    FreeSid(everyone);
    return allowed;
  }

  void SetOn(HANDLE file, const std::wstring& path) const {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD status = SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr,
                                         nullptr, acl_, nullptr);
    if (status != ERROR_SUCCESS && !KeepsNoSecurity(status)) {
      throw ErrorFromWin32(status, "SetSecurityInfo", path);
    }
  }

 private:
  struct Free {
    void operator()(void* memory) const { LocalFree(memory); }
  };
  std::unique_ptr<void, Free> descriptor_;
  PACL acl_ = nullptr;
  bool protected_ = false;
};

// Under Wine a DACL is a view of the file's Unix mode (the owner, SYSTEM
// and Everyone), and setting one makes the mode 0777 when it lets everyone
// write and 0775 otherwise.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The old file's DACL on the new one. Under Wine only where the old one lets
// everyone do more than the new file's own (0666 less the umask): any other
// DACL would widen the mode there.
void CopyDacl(const std::optional<Dacl>& old, HANDLE to,
              const std::wstring& path) {
  if (!old) return;
  if (RunsUnderWine()) {
    const std::optional<Dacl> fresh = Dacl::Of(to, path);
    if (fresh && (old->Everyone() & ~fresh->Everyone()) == 0) return;
  }
  old->SetOn(to, path);
}

// The old file's named streams (where a file came from, for one), which a
// new file lacks. A file system without them (FAT, Wine's) lists none.
void CopyStreams(const std::wstring& from, const std::wstring& to) {
  WIN32_FIND_STREAM_DATA stream{};
  const UniqueFind streams(
      FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &stream, 0));
  if (!streams) return;
  do {
    const std::wstring name = stream.cStreamName;
    if (name == L"::$DATA") continue;
    const std::wstring source = from + name;
    const UniqueFile in(CreateFileW(
        source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) throw LastError("CreateFileW", source);
    const std::wstring target = to + name;
    const UniqueFile out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
    if (!out) throw LastError("CreateFileW", target);
    std::vector<std::uint8_t> chunk(kChunk);
    for (;;) {
      const std::size_t got = ReadUpTo(in.Get(), chunk, source);
      WriteAll(out.Get(), target, std::span(chunk).first(got));
      if (got < chunk.size()) break;
    }
  } while (FindNextStreamW(streams.Get(), &stream));
}

// The old file's attributes and creation time; the other times stay the
// new file's own (zero leaves a time alone).
void SetBasicInformation(HANDLE file, const FILE_BASIC_INFO& old,
                         const std::wstring& path) {
  FILE_BASIC_INFO basic{};
  basic.CreationTime = old.CreationTime;
  basic.FileAttributes = (old.FileAttributes & kSettable) == 0
                             ? FILE_ATTRIBUTE_NORMAL
                             : old.FileAttributes & kSettable;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    throw LastError("SetFileInformationByHandle", path);
  }
}

// Makes the rename durable: under Wine a move is a plain rename() that
// nothing else flushes; NTFS commits a rename written through itself. FAT and
// network shares refuse a folder's flush, and the save is whole either way: the
// failure is not the run's.
void FlushFolder(const std::wstring& folder) {
  const UniqueFile handle(CreateFileW(folder.c_str(), GENERIC_WRITE, kShareAll,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle) FlushFileBuffers(handle.Get());
}

}  // namespace

void ReplaceFileContent(const std::string& path, const FileBytes& content) {
  Names names(FullPathOf(Widen(path)));
  const std::wstring& target = names.Target();

  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    throw LastError("GetFileAttributesW", target);
  }
  // Wine lets a move replace a read-only file; Windows refuses to delete
  // one. Refuse it here alike.
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) !=
      0) {
    throw ErrorFromWin32(ERROR_ACCESS_DENIED, "GetFileAttributesW", target);
  }
  // Asking for delete access meets every other holder's sharing mode: a
  // save held open without delete sharing is refused before anything is
  // written. Closed at once: held, it would shut a game's save out for as
  // long as the new file takes to write.
  FILE_BASIC_INFO basic{};
  std::optional<Dacl> dacl;
  {
    const UniqueFile old = OpenRetrying(
        target, READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES, kShareAll);
    if (!GetFileInformationByHandleEx(old.Get(), FileBasicInfo, &basic,
                                      sizeof basic)) {
      throw LastError("GetFileInformationByHandleEx", target);
    }
    dacl = Dacl::Of(old.Get(), target);
  }

  StagedFile staged(names);
  WriteAll(staged.Get(), staged.Path(), content.Bytes());
  CopyStreams(target, staged.Path());
  CopyDacl(dacl, staged.Get(), target);
  SetBasicInformation(staged.Get(), basic, staged.Path());
  if (!FlushFileBuffers(staged.Get())) {
    throw LastError("FlushFileBuffers", staged.Path());
  }
  staged.Close();

  // One rename puts the new file in place: the save has its name at every
  // moment, whatever stops the run. ReplaceFileW would keep more of the old
  // file on Windows (its object ID, short name, compression), but it moves
  // the old file aside and the new one in by two renames, between which a
  // kill leaves no save under its name.
  const BusyWait wait;
  for (;;) {
    {
      // The last look, with writers shut out. The handle is closed before
      // the rename, which no open handle may meet; a writer that opens the
      // save in between makes the rename fail while it holds it, and the
      // next try looks again.
      const UniqueFile held =
          OpenRetrying(target, GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ);
      content.ConfirmUnchanged();
    }
    if (MoveFileExW(staged.Path().c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD error = GetLastError();
    if (!wait.TryAgain(error))
      throw ErrorFromWin32(error, "MoveFileExW", target);
  }
  staged.Placed();
  FlushFolder(names.Folder());
}

}  // namespace host::win32
