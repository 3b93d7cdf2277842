#include "patch/velkox.hpp"

#include <string>

#include "host/save_place.hpp"
#include "registry/registry_access.hpp"
#include "toolkit/save_toolkit.hpp"

namespace mVelkoX {

FormComm frmComm;

namespace {

constexpr std::uint8_t kFillByte = 0xFF;

// The directory text from what the registry holds: only a REG_SZ reads as
// text (host::SaveFolderOf, which the prefix search follows too); a number
// or a byte array is taken as the empty text, like an empty value.
std::string DirectoryText(const mCommReg::RegistryValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.Get())) return *text;
  return {};
}

}  // namespace

void Main() {
  const std::string name(kSaveFileName);
  // The form goes with the run, however the run ends.
  struct UnloadAtExit {
    ~UnloadAtExit() { frmComm.Unload(); }
  } unloadAtExit;
  frmComm.Load();

  std::string path = host::SavePathIn(
      DirectoryText(mCommReg::RegReadValue(host::kHkeyCurrentUser, kRegistryKey,
                                           kRegistryValue)),
      name);

  if (!mComm::FileExists(path)) {
    const host::Handle owner = frmComm.hWnd();
    const std::string startDirectory = host::Current().CurrentDirectory();
    std::string filter = "セーブファイル(" + name + ")";
    filter += '\0';
    filter += name;
    path = mComm::PickSaveFile(owner, filter, startDirectory);
    if (path.empty()) host::EndProgram();
  }

  mComm::LoadSaveBuffer(path);
  const std::int32_t first = mComm::HexToLong("48");
  const std::int32_t last = mComm::HexToLong("df");
  for (std::int64_t index = first; index <= last; ++index) {
    mComm::SaveBuffer[index] = kFillByte;
  }
  mComm::StoreSaveBuffer(path);

  frmComm.Unload();
  host::ShowNotice(kFinishNotice, host::NoticeStyle::Plain);
}

}  // namespace mVelkoX
