/*
 * Path helpers for analysis files on a stick. They split stick-relative paths, hash a track's
 * stick path into its USBANLZ folder, and normalise paths for comparison. They also pick a free
 * ANLZ slot and read or rewrite the PPTH tag inside an analysis file.
 */
#include <fmt/format.h>

#include <fstream>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/pioneerdb/be_bytes.hpp"
#include "djcore/pioneerdb/devicesql.hpp"
#include "djcore/pioneerdb/stick_slots.hpp"
#include "djcore/pioneerdb/stickwrite.hpp"

namespace djcore::pioneerdb::stickwrite {

namespace fs = std::filesystem;

std::string folder_of(const std::string& rel) {
    const auto slash = rel.rfind('/');
    // "/a/b/c.DAT" gives "/a/b"; both "/c.DAT" and a name with no slash give "".
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string stem_of(const std::string& rel) {
    const std::string name = rel.substr(rel.rfind('/') + 1);
    // This drops the last four characters, so "ANLZ0001.DAT" gives "ANLZ0001". With no slash,
    // rfind's npos plus one wraps to 0 and the whole name is used.
    return name.size() >= 4 ? name.substr(0, name.size() - 4) : name;
}

fs::path on_stick(const fs::path& usb, const std::string& rel) {
    // relative_path strips the leading "/", which would otherwise make the operand replace usb
    // entirely.
    return usb / fs::path(rel).relative_path();
}

FolderHash anlz_hash(std::string_view stick_path) {
    const std::string units = utf8_to_utf16le(stick_path);
    std::uint32_t h = 0;
    // Each UTF-16LE code unit goes through two multiply-add steps, with unsigned 32-bit
    // wraparound.
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const std::uint32_t c =
            static_cast<std::uint8_t>(units[i]) |
            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(units[i + 1])) << 8);
        h = h * 23497u + c;
        h = h * 37813u + c;
    }
    const std::uint32_t r = h % 200003u;
    std::uint32_t p = 0;
    constexpr int BITS[] = {0, 2, 6, 7, 9, 13, 16};
    // The bit of r at each listed position is copied to bit k of p, so p is below 128. For r = 5
    // (binary 101), bits 0 and 2 set p's bits 0 and 1, giving p = 3.
    for (int k = 0; k < 7; ++k) p |= ((r >> BITS[k]) & 1u) << k;
    return {p, r};
}

std::string anlz_dir_rel(std::string_view stick_path) {
    const auto [p, r] = anlz_hash(stick_path);
    // With p = 3 and r = 5, this gives /PIONEER/USBANLZ/P003/00000005.
    return fmt::format("/PIONEER/USBANLZ/P{:03X}/{:08X}", p, r);
}

// NFC first, then every UTF-8 non-breaking space (C2 A0) becomes a plain space, so paths differing
// only in these compare equal.
std::string _norm(std::string_view text) {
    std::string s = nfc(text);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
            out += ' ';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string claim_slot(const fs::path& usb, std::string_view stick_path, SlotClaims& claims) {
    const std::string dir = anlz_dir_rel(stick_path);
    const std::string want = _norm(stick_path);
    // Slots are tried from ANLZ0000 upward with no limit. A slot is taken when its file is absent
    // or its PPTH names this track after normalisation.
    for (int n = 0;; ++n) {
        const std::string rel = fmt::format("{}/ANLZ{:04d}.DAT", dir, n);
        if (claims.count(rel)) continue;
        // substr(1) drops the leading slash so the path stays under usb.
        const fs::path file = usb / rel.substr(1);
        std::error_code ec;
        // An existing file with no readable PPTH counts as another track's and is passed over.
        const auto ppth = fs::exists(file, ec) ? anlz_ppth(file) : std::optional<std::string>();
        if (!fs::exists(file, ec) || (ppth && _norm(*ppth) == want)) {
            claims.insert(rel);
            return rel;
        }
    }
}

std::string anlz_slot(const fs::path& usb, std::string_view stick_path) {
    SlotClaims none;
    return claim_slot(usb, stick_path, none);
}

std::optional<std::string> anlz_ppth(const fs::path& file) {
    // Only the first 4096 bytes are searched, and the first "PPTH" found is used. Its big-endian
    // byte length is at +12, and the UTF-16BE text starts at +16.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto at = head.find("PPTH");
    if (at == std::string::npos || at + 16 > head.size()) return std::nullopt;
    const std::uint32_t len = get_be32(head, at + 12);
    if (at + 16 + std::size_t{len} > head.size()) return std::nullopt;
    // UTF-16BE to the LE form the converter takes, then trailing NULs off.
    std::string le(head.substr(at + 16, len));
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    std::string path = utf16le_to_utf8(le);
    while (!path.empty() && path.back() == '\0') path.pop_back();
    return path;
}

void rewrite_ppth(const fs::path& file, std::string_view stick_path) {
    const std::string bytes = read_file(file);
    if (bytes.size() < 12) throw PdbError("kapotte tag in " + file.filename().string());
    // The header length is at offset 4, and each tag's total length is at its own offset +8.
    const std::uint32_t header = get_be32(bytes, 4);
    std::string out = bytes.substr(0, header);
    for (std::size_t at = header; at + 12 <= bytes.size();) {
        const std::uint32_t len = get_be32(bytes, at + 8);
        // A zero length would never advance the loop, and an overlong one would read past the end;
        // both throw.
        if (len == 0 || at + len > bytes.size()) {
            throw PdbError("kapotte tag in " + file.filename().string());
        }
        // Every PPTH tag is replaced by a freshly built one, and other tags are copied unchanged.
        // Fewer than 12 trailing bytes are dropped.
        out +=
            bytes.compare(at, 4, "PPTH") == 0 ? anlz::tag_path(stick_path) : bytes.substr(at, len);
        at += len;
    }
    // The new total length goes big-endian into bytes 8 to 11 before the file is replaced
    // atomically.
    const std::uint32_t total = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[8 + static_cast<std::size_t>(i)] = static_cast<char>(total >> (24 - 8 * i));
    write_file_atomic(file, out);
}

}  // namespace djcore::pioneerdb::stickwrite
