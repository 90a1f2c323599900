#pragma once
// Choosing analysis file names for several new tracks in one run: two paths that hash to the
// same folder must not both take ANLZ0000 before either file is written.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace djcore::pioneerdb::stickwrite {

using SlotClaims = std::set<std::string>;  // .DAT stick paths handed out in this run

// anlz_slot, skipping slots already claimed for another track; claims the one it gives.
std::string claim_slot(const std::filesystem::path& usb, std::string_view stick_path,
                       SlotClaims& claims);

}  // namespace djcore::pioneerdb::stickwrite
