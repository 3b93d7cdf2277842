// What a player reads about each Wine prefix offered for a choice, built in
// one place for the terminal and the desktop alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/posix/face.hpp"
#include "launchers/prefixes.hpp"

namespace host::posix {

// Told when no prefix searched holds the game's registry value, named by
// `valueName`.
std::string NoPrefixText(std::string_view valueName);

// Fills in the launcher, the game the launcher records and the save's last
// write for a candidate found at `found`.
void DescribeCandidate(const launchers::FoundPrefix& found,
                       PrefixCandidate& candidate);

// Marks the candidates whose save was written last.
void MarkNewestSave(std::vector<PrefixCandidate>& candidates);

// One line: the launcher and the game, then the save and when it was last
// written (local time, to the minute), with the newest marked; for example
// "Steam: Velko — Velko00.sav 2026-12-13 10:42 (最新)" or
// "Bottles — Velko00.sav なし". The game's name is a launcher's file's
// text: each face shows the line escaped.
std::string CandidateSummary(const PrefixCandidate& candidate);

}  // namespace host::posix
