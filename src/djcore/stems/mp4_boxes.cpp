/*
 * Reads and rewrites the stem atom inside an MP4 held as bytes. children() splits a byte range
 * into boxes and rejects anything that does not tile the range exactly, and find() picks the first
 * box of a given type. with_stem_atom() rebuilds moov with a new udta/stem, shifts the stco/co64
 * chunk offsets when media follows moov, and splices the new moov between the unchanged bytes
 * before and after it. write_stem_atom() builds the whole new file before writing anything.
 */
#include "djcore/stems/mp4_boxes.hpp"

#include <cstdint>
#include <vector>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/error.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

namespace {

struct Box {
    std::string type;
    std::size_t start = 0;  // of the header
    std::size_t body = 0;   // first byte after the header
    std::size_t end = 0;    // one past the last byte
};

[[noreturn]] void damaged(const std::string& why) {
    throw Error(ErrorKind::Malformed,
                "The MP4 file is damaged (" + why +
                    "); it was left unchanged. Make the stem file again from its source.");
}

// Big-endian reads; every caller first checks that the bytes up to at+4 (or at+8) lie inside the
// range.
std::uint32_t be32(std::string_view d, std::size_t at) {
    return (std::uint32_t(std::uint8_t(d[at])) << 24) |
           (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
}

std::uint64_t be64(std::string_view d, std::size_t at) {
    return (std::uint64_t(be32(d, at)) << 32) | be32(d, at + 4);
}

void put32(std::string& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

void put64(std::string& d, std::size_t at, std::uint64_t v) {
    put32(d, at, std::uint32_t(v >> 32));
    put32(d, at + 4, std::uint32_t(v));
}

// The boxes that exactly fill [from, to); anything else means the file is damaged.
std::vector<Box> children(std::string_view d, std::size_t from, std::size_t to) {
    std::vector<Box> out;
    std::size_t at = from;
    // A size of 1 means a 64-bit size follows the type (a 16-byte header); 0 means the box runs to
    // the end of the range. For example, bytes 00 00 00 18 then a type at offset 0 give a box [0,
    // 24) with its body at 8.
    while (at < to) {
        if (to - at < 8) damaged("a box header is cut off");
        std::uint64_t size = be32(d, at);
        std::size_t header = 8;
        if (size == 1) {
            if (to - at < 16) damaged("a box header is cut off");
            size = be64(d, at + 8);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        // Checked while still 64-bit, so a huge size fails here instead of wrapping when narrowed
        // to size_t.
        if (size < header || size > to - at) damaged("a box runs past its end");
        out.push_back({std::string(d.substr(at + 4, 4)), at, at + header, at + std::size_t(size)});
        at += std::size_t(size);
    }
    return out;
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
    for (const auto& b : boxes) {
        if (b.type == type) return &b;
    }
    return nullptr;
}

// Always an 8-byte header with a 32-bit size; the type is cut to its first four characters.
std::string box(std::string_view type, std::string_view body) {
    std::string out(8, '\0');
    put32(out, 0, std::uint32_t(8 + body.size()));
    out.replace(4, 4, type.substr(0, 4));
    out += body;
    return out;
}

// Moves every chunk offset inside `moov` (a whole box, header included) by `delta`.
void shift_chunk_offsets(std::string& moov, std::int64_t delta) {
    // Descends only through trak, mdia, minf and stbl to reach the offset tables; every other box
    // is left untouched.
    const auto walk = [&](auto&& self, std::size_t from, std::size_t to) -> void {
        for (const Box& b : children(moov, from, to)) {
            if (b.type == "trak" || b.type == "mdia" || b.type == "minf" || b.type == "stbl") {
                self(self, b.body, b.end);
            } else if (b.type == "stco" || b.type == "co64") {
                const bool wide = b.type == "co64";
                if (b.end - b.body < 8) damaged("a chunk offset table is cut off");
                // A stco/co64 body is 4 bytes of version and flags, a 32-bit entry count, then the
                // entries. Dividing instead of multiplying keeps n·width from overflowing.
                const std::uint32_t n = be32(moov, b.body + 4);
                const std::size_t width = wide ? 8 : 4;
                if ((b.end - b.body - 8) / width < n) damaged("a chunk offset table is cut off");
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::size_t at = b.body + 8 + i * width;
                    if (wide) {
                        put64(moov, at, std::uint64_t(std::int64_t(be64(moov, at)) + delta));
                    } else {
                        const std::int64_t v = std::int64_t(be32(moov, at)) + delta;
                        // A 32-bit offset pushed outside 0..2^32-1 cannot be stored, so the whole
                        // rewrite is refused as damaged.
                        if (v < 0 || v > 0xFFFFFFFFLL) damaged("a chunk offset leaves 32 bits");
                        put32(moov, at, std::uint32_t(v));
                    }
                }
            }
        }
    };
    // new_moov is one whole box, so walking its body skips its own header.
    const Box self = children(moov, 0, moov.size()).front();
    walk(walk, self.body, self.end);
}

}  // namespace

// Parses only the levels it needs: the top level, then moov's children, then udta's. A missing
// udta or stem gives nothing, but a missing moov throws.
std::optional<std::string> read_stem_atom(const fs::path& file) {
    const std::string data = read_file(file);
    const auto top = children(data, 0, data.size());
    const Box* moov = find(top, "moov");
    if (!moov) damaged("it has no moov box");
    // `find` points into the list it searched, so each list must outlive its use.
    const auto in_moov = children(data, moov->body, moov->end);
    const Box* udta = find(in_moov, "udta");
    if (!udta) return std::nullopt;
    const auto in_udta = children(data, udta->body, udta->end);
    const Box* stem = find(in_udta, "stem");
    if (!stem) return std::nullopt;
    return data.substr(stem->body, stem->end - stem->body);
}

std::string with_stem_atom(std::string_view mp4, std::string_view payload) {
    const auto top = children(mp4, 0, mp4.size());
    const Box* moov = find(top, "moov");
    if (!moov) damaged("it has no moov box");
    // box() writes every rebuilt box with an 8-byte header, so only a moov with such a header is
    // rebuilt.
    if (moov->body - moov->start != 8) damaged("its moov box has a 64-bit size");

    std::string body;
    bool placed = false;
    // Non-udta children are copied byte for byte. Each udta keeps its non-stem children and gets
    // the new stem appended, so an earlier stem is replaced, not doubled. If there is no udta, a
    // new one is added at the end of moov.
    for (const Box& child : children(mp4, moov->body, moov->end)) {
        if (child.type != "udta") {
            body.append(mp4.substr(child.start, child.end - child.start));
            continue;
        }
        std::string udta;
        for (const Box& u : children(mp4, child.body, child.end)) {
            if (u.type != "stem") udta.append(mp4.substr(u.start, u.end - u.start));
        }
        body += box("udta", udta + box("stem", payload));
        placed = true;
    }
    if (!placed) body += box("udta", box("stem", payload));
    std::string new_moov = box("moov", body);

    // Media behind moov moves by as much as moov grew; media in front of it stays put.
    const std::int64_t delta =
        std::int64_t(new_moov.size()) - std::int64_t(moov->end - moov->start);
    bool media_behind = false;
    for (const Box& b : top) {
        if (b.type == "mdat" && b.start > moov->start) media_behind = true;
    }
    if (media_behind && delta != 0) shift_chunk_offsets(new_moov, delta);

    std::string out;
    out.reserve(mp4.size() + std::size_t(std::max<std::int64_t>(delta, 0)));
    out.append(mp4.substr(0, moov->start));
    out += new_moov;
    out.append(mp4.substr(moov->end));
    return out;
}

void write_stem_atom(const fs::path& file, std::string_view payload) {
    const std::string data = read_file(file);
    write_file_atomic(file, with_stem_atom(data, payload), ".stem-part");
}

}  // namespace djcore::stems
