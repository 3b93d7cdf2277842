#include "patch/velkox.hpp"

#include <string>

#include "registry/registry_access.hpp"
#include "toolkit/save_toolkit.hpp"

namespace mVelkoX {

FormComm frmComm;

namespace {

constexpr std::uint8_t kFillByte = 0xFF;

// The directory text from what the registry holds. Only text names a
// directory: a number or a byte array is taken as the empty text, like an
// empty value.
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

  std::string directory = DirectoryText(mCommReg::RegReadValue(
      host::kHkeyCurrentUser, kRegistryKey, kRegistryValue));
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  std::string path = directory + name;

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
