// The patch run: finds the game's save, fills the patch range with 0xFF,
// writes the save back and says so.
#pragma once

#include <string_view>

#include "patch/frm_comm.hpp"

namespace mVelkoX {

inline constexpr std::string_view kSaveFileName = "Velko00.sav";
inline constexpr std::string_view kRegistryKey = "Software\\QUORINDALE\\VELKO";
inline constexpr std::string_view kRegistryValue = "SaveDir";
inline constexpr std::string_view kFinishNotice = "終了しました。";

// The hidden owner form of the run.
extern FormComm frmComm;

// The start-up procedure: the whole run, once.
void Main();

}  // namespace mVelkoX
