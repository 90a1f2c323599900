/*
 * Holds the file-name rules and folder helpers used across the engine: extension checks against
 * AUDIO_EXT, byte-wise cleaning of names, set folder names, free-name search, audio file listing
 * and a copy that goes through a temporary name. set_folder_name builds on _safe and the Unicode
 * helpers. audio_file_containing searches the sorted list from _audio_files.
 */
#include "djcore/tools/files.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "djcore/common/unicode.hpp"
#include "djcore/common/utf8.hpp"

namespace djcore::tools {

namespace fs = std::filesystem;

bool has_audio_ext(std::string_view name) {
    return std::any_of(AUDIO_EXT.begin(), AUDIO_EXT.end(), [&](std::string_view ext) {
        // A plain suffix compare, so "song.MP3" is no match here while a bare ".mp3" name is one.
        return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
    });
}

bool has_audio_ext_any_case(std::string_view name) {
    std::string lower(name);
    // Only the bytes are lowered, with std::tolower, so the ASCII endings in AUDIO_EXT match in
    // any case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return has_audio_ext(lower);
}

std::string _safe(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Every replaced character is ASCII, and all UTF-8 lead and continuation bytes are 0x80 or
        // above, so this byte-wise pass never breaks a multi-byte character.
        switch (c) {
            case '/':
            case '\\':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return strip(out);
}

std::optional<std::string> set_folder_name(std::string_view set_name) {
    constexpr std::size_t NAME_MAX_BYTES = 255;
    // The order is replace, normalise to NFC, then trim, so the byte length checked below is that
    // of the final composed text.
    std::string name = utrim(nfc(_safe(set_name)));
    if (name.size() > NAME_MAX_BYTES) {
        // Example: if a three-byte character occupies bytes 254..256, then name[255] is a
        // continuation byte, cut drops to 254 at the character's lead byte, and 254 bytes are
        // kept.
        std::size_t cut = NAME_MAX_BYTES;
        // Back off to the start of a code point, never splitting a character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        // Trimmed again because the cut can leave white space at the end.
        name = utrim(name.substr(0, cut));
    }
    // Checked after cutting, so a name that trims down to nothing also counts as blank.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

fs::path distinct_path(const fs::path& wanted, const std::function<bool(const fs::path&)>& taken) {
    fs::path candidate = wanted;
    // `taken` is asked once per candidate. For "mix.mp3" the tries are "mix.mp3", "mix (2).mp3",
    // "mix (3).mp3" and so on, each in the wanted folder; a name without an ending gets the number
    // at its end.
    for (int n = 2; taken(candidate); ++n) {
        candidate = wanted.parent_path() / (wanted.stem().string() + " (" + std::to_string(n) +
                                            ")" + wanted.extension().string());
    }
    return candidate;
}

std::vector<fs::path> _audio_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code constructor sets ec instead of throwing, and a missing folder yields no
    // entries.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The name checks come first, so the file type is queried only for candidates; an entry
        // whose type cannot be read is skipped.
        if (name.empty() || name[0] == '.' || !has_audio_ext(name)) continue;
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec)) continue;
        out.push_back(entry.path());
    }
    // UTF-8 byte order is code-point order.
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return out;
}

void copy_into_place(const fs::path& from, const fs::path& to, const std::string& part_suffix) {
    // The temporary sits beside the target, e.g. "a.mp3" with suffix ".part" becomes "a.mp3.part".
    fs::path part = to;
    part += part_suffix;
    try {
        {
            // Both streams live in this inner block so they are closed before the time is set and
            // the file is renamed.
            std::ifstream in(from, std::ios::binary);
            if (!in)
                throw fs::filesystem_error("cannot read", from,
                                           std::error_code(errno, std::generic_category()));
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            if (!out)
                throw fs::filesystem_error("cannot write", part,
                                           std::error_code(errno, std::generic_category()));
            // An empty source is skipped because inserting a stream buffer that yields no
            // characters sets failbit on `out`, which the check below would report as a write
            // error.
            if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
            out.flush();
            if (!out)
                throw fs::filesystem_error("cannot write", part,
                                           std::make_error_code(std::errc::io_error));
        }
        fs::last_write_time(part, fs::last_write_time(from));
        fs::rename(part, to);
    } catch (...) {
        // Any failure here, including one from last_write_time or rename, removes the temporary
        // and rethrows the original exception.
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
    }
}

std::optional<fs::path> audio_file_containing(const fs::path& folder, std::string_view name) {
    // Both sides are lowered as Unicode text rather than bytes. An empty `name` is found in every
    // stem, so it returns the first file of the sorted list.
    const std::string wanted = to_utf8(ulower(to_ustr(name)));
    for (const auto& file : _audio_files(folder)) {
        if (to_utf8(ulower(to_ustr(file.stem().string()))).find(wanted) != std::string::npos)
            return file;
    }
    return std::nullopt;
}

}  // namespace djcore::tools
