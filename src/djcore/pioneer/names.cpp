/*
 * Naming helpers for the USB export: the cache folder, FAT-safe names, finding the audio behind a
 * playlist location, a freshness test on modification times, and the spelling a path has on the
 * stick. resolve_source maps a ".stem.mp4" file back to the source audio in the folder above a
 * "stems" or "stem" folder, and falls back to the stem itself.
 */
#include <sys/stat.h>

#include "djcore/common/quiet_fs.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/pioneer/usb_export.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::pioneer {

namespace fs = std::filesystem;

fs::path CACHE_DIR() {
    return platform::folders().home / "Music" / "pioneer-usb-cache";
}

// Normalises to NFC, replaces characters in BAD and control characters with '_', trims leading and
// trailing blanks and dots, and cuts the result to 180 with ucut; "  .Set.  " becomes "Set". A
// name of only blanks and dots becomes "track".
std::string fat_name(std::string_view text) {
    std::string s = nfc(text);
    for (char& c : s) {
        if (BAD.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7F) {
            c = '_';
        }
    }
    const auto a = s.find_first_not_of(" .");
    if (a == std::string::npos) return "track";
    s = s.substr(a, s.find_last_not_of(" .") - a + 1);
    return ucut(s, 180);
}

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::size_t digits_at(const std::string& s, std::size_t at) {
    std::size_t n = 0;
    while (at + n < s.size() && s[at + n] >= '0' && s[at + n] <= '9') ++n;
    return n;
}

// "001 - 8A - Song" -> "Song": the set's position and key prefix.
std::optional<std::string> rest_after_prefix(const std::string& base) {
    // Needs a 2- or 3-digit position, " - ", a 1- or 2-digit key with A or B, another " - " and a
    // non-empty rest. "1 - 8A - X" fails because its position has one digit.
    const std::size_t pos = digits_at(base, 0);
    if (pos < 2 || pos > 3 || base.compare(pos, 3, " - ") != 0) return std::nullopt;
    const std::size_t key = digits_at(base, pos + 3);
    const std::size_t letter = pos + 3 + key;
    if (key < 1 || key > 2 || letter >= base.size() || (base[letter] != 'A' && base[letter] != 'B'))
        return std::nullopt;
    if (base.compare(letter + 1, 3, " - ") != 0 || letter + 4 >= base.size()) return std::nullopt;
    return base.substr(letter + 4);
}

}  // namespace

// A location that does not end in ".stem.mp4" is used as a File when it exists. Otherwise only the
// base name is returned, with no path and no mode.
Source resolve_source(const std::string& location) {
    const fs::path loc(location);
    if (!ends_with(location, ".stem.mp4")) {
        if (djcore::is_file_quietly(loc)) return {loc, Mode::File, loc.stem().string()};
        return {std::nullopt, std::nullopt, loc.stem().string()};
    }
    const std::string name = loc.filename().string();
    const std::string base = name.substr(0, name.size() - std::string_view(".stem.mp4").size());
    fs::path folder = loc.parent_path();
    // Stems kept in a "stems" or "stem" subfolder are matched against the audio files one level
    // up.
    if (folder.filename() == "stems" || folder.filename() == "stem") folder = folder.parent_path();
    for (const auto ext : AUDIO_EXTS) {
        // Tries the name as stored and its NFD form, since a file name may be stored decomposed on
        // disk.
        for (const std::string& spelling : {base, nfd(base)}) {
            const fs::path candidate = folder / (spelling + std::string(ext));
            if (djcore::is_file_quietly(candidate)) return {candidate, Mode::File, base};
        }
    }
    // With no source file found, the stem file itself is rendered as StemMaster.
    if (djcore::is_file_quietly(loc)) return {loc, Mode::StemMaster, base};
    if (const auto rest = rest_after_prefix(base)) {
        for (const auto ext : AUDIO_EXTS) {
            std::vector<fs::path> found;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec)) {
                if (e.is_regular_file() &&
                    ends_with(e.path().filename().string(), " - " + *rest + std::string(ext))) {
                    found.push_back(e.path());
                }
            }
            // For each extension only a single match is accepted, because several files ending in
            // " - Song" would be ambiguous.
            if (found.size() == 1) return {found[0], Mode::File, found[0].stem().string()};
        }
    }
    return {std::nullopt, std::nullopt, base};
}

// False when dest is missing or empty; true when only the source is missing. Otherwise, source
// mtime 100 with dest mtime 98 counts as fresh, and 97 does not.
bool _fresh(const fs::path& dest, const fs::path& source) {
    struct stat d {
    }, s{};
    if (::stat(dest.c_str(), &d) != 0 || d.st_size == 0) return false;
    if (::stat(source.c_str(), &s) != 0) return true;
    // FAT keeps modification times in 2-second steps, rounded down.
    return d.st_mtime + 2 >= s.st_mtime;
}

// Returns the directory entry whose NFC name equals the wanted name's NFC form; without a match
// the path comes back unchanged.
fs::path _ondisk_spelling(const fs::path& path) {
    const std::string want = nfc(path.filename().string());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path.parent_path(), ec)) {
        if (nfc(e.path().filename().string()) == want)
            return path.parent_path() / e.path().filename();
    }
    return path;
}

}  // namespace djcore::pioneer
