#pragma once
// The user's Deezer token (ARL): where it is stored and found. It is a secret: it is never
// logged, shown or returned to the page.

#include <filesystem>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::deezer {

std::filesystem::path arl_file();         // <legacy support>/deezer.arl (owner-only)
std::filesystem::path second_arl_file();  // ~/.config/quillon/deezer.arl (read only)

// DEEZER_ARL, else the first readable non-empty token file.
std::optional<std::string> find_arl();
bool arl_present();
// Stores a non-empty token (mode 600) or deletes the saved one; false after logging why.
bool save_arl(const std::string& value, const LogFn& log);

}  // namespace djcore::deezer
