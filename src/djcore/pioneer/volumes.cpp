#include "djcore/pioneer/usb_export.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::pioneer {

// The platform layer knows where each system mounts removable media.
std::vector<std::filesystem::path> usb_volumes() {
    std::vector<std::filesystem::path> out;
    for (const auto& v : platform::removable_volumes()) out.push_back(v.path);
    return out;
}

std::vector<StickInfo> usb_volume_info() {
    std::vector<StickInfo> out;
    for (const auto& v : platform::removable_volumes()) {
        out.push_back({v.path, v.name, v.free_gb, v.total_gb, v.fs});
    }
    return out;
}

}  // namespace djcore::pioneer
