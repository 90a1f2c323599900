/*
 * Decodes analysis files. read_sections checks the PMAI header, walks the sections that tile the
 * rest, and returns views into the caller's buffer. read_path, read_beats, read_vbr and read_cues
 * each decode one section kind from those views, and describe_anlz runs them all to dump every
 * section as JSON. Reads go through View, whose bound failures raise PdbError with the section and
 * offset; handing a decoder the wrong section kind raises invalid_argument.
 */
#include "djcore/pioneerdb/anlzread.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "djcore/pioneerdb/be_bytes.hpp"
#include "djcore/pioneerdb/devicesql.hpp"

namespace djcore::pioneerdb::anlz {

namespace {

// Bound-checked big-endian reads inside one part of the file; `where` names it in errors.
struct View {
    std::string_view b;
    std::string where;

    // Testing n against size - off after checking off keeps a huge off + n from wrapping around
    // and passing.
    void need(std::size_t off, std::size_t n) const {
        if (off > b.size() || n > b.size() - off)
            throw PdbError(fmt::format("{}: {} bytes at offset {} run past its end ({} bytes)",
                                       where, n, off, b.size()));
    }
    std::uint8_t u8(std::size_t off) const {
        need(off, 1);
        return byte_at(b, off);
    }
    std::uint16_t u16(std::size_t off) const {
        need(off, 2);
        return get_be16(b, off);
    }
    std::uint32_t u32(std::size_t off) const {
        need(off, 4);
        return get_be32(b, off);
    }
    std::string_view bytes(std::size_t off, std::size_t n) const {
        need(off, n);
        return b.substr(off, n);
    }
};

// Drops an odd last byte, swaps each pair into little-endian order and strips every trailing NUL
// code unit, so the writer's terminator never reaches the text.
std::string utf16be_to_utf8(std::string_view be) {
    std::string le(be.substr(0, be.size() & ~std::size_t{1}));
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    while (le.size() >= 2 && le[le.size() - 1] == '\0' && le[le.size() - 2] == '\0')
        le.resize(le.size() - 2);
    return utf16le_to_utf8(le);
}

// The header view starts after the 12 common bytes, so its offset 0 is section offset 12.
View header_of(const Section& s) {
    return {s.header_body, s.code + " header at " + std::to_string(s.offset)};
}

View data_of(const Section& s) {
    return {s.data, s.code + " data at " + std::to_string(s.offset)};
}

// A wrong section kind is a caller error and raises invalid_argument; damaged contents raise
// PdbError instead.
void expect_code(const Section& s, std::string_view code) {
    if (s.code != code)
        throw std::invalid_argument(fmt::format("expected a {} section, got {}", code, s.code));
}

std::string hex(std::string_view b) {
    std::string out;
    for (char c : b) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
}

// loop_ms is null for a cue that is not a loop; name, colours and loop fraction appear only for
// PCO2 entries.
nlohmann::ordered_json cue_json(const Cue& c, bool extended) {
    nlohmann::ordered_json j = {{"hot", c.hot},
                                {"loop", c.loop},
                                {"time_ms", c.time_ms},
                                {"loop_ms", c.loop ? nlohmann::ordered_json(c.loop_ms) : nullptr}};
    if (extended) {
        j["name"] = c.name;
        j["color_code"] = c.color_code;
        j["rgb"] = c.rgb ? nlohmann::ordered_json(*c.rgb) : nullptr;
        j["color_id"] = c.color_id;
        j["loop_num"] = c.loop_num;
        j["loop_den"] = c.loop_den;
    }
    return j;
}

}  // namespace

std::vector<Section> read_sections(std::string_view file) {
    const View f{file, "analysis file"};
    // The PMAI header holds its own length at byte 4 and the whole file's length at byte 8, and
    // both must agree with the buffer.
    if (f.bytes(0, 4) != "PMAI") throw PdbError("not an analysis file: no PMAI header");
    const std::uint32_t header_len = f.u32(4);
    const std::uint32_t file_len = f.u32(8);
    if (header_len < 12 || header_len > file.size())
        throw PdbError(fmt::format("PMAI header length {} is impossible", header_len));
    if (file_len != file.size())
        throw PdbError(
            fmt::format("PMAI gives a length of {} bytes, the file has {}", file_len, file.size()));
    std::vector<Section> out;
    std::size_t off = header_len;
    // length is at least header_len, which is at least 12, so off grows every turn and the loop
    // ends exactly at the file's end or throws; fewer than 12 trailing bytes fail in the View
    // reads.
    while (off < file.size()) {
        Section s;
        s.offset = off;
        s.code = std::string(f.bytes(off, 4));
        s.header_len = f.u32(off + 4);
        s.length = f.u32(off + 8);
        if (s.header_len < 12 || s.length < s.header_len || s.length > file.size() - off)
            throw PdbError(fmt::format(
                "section {} at offset {}: header length {} and length {} do not fit the file",
                hex(s.code), off, s.header_len, s.length));
        // Both views point into file, which must outlive the returned sections.
        s.header_body = file.substr(off + 12, s.header_len - 12);
        s.data = file.substr(off + s.header_len, s.length - s.header_len);
        out.push_back(std::move(s));
        off += out.back().length;
    }
    return out;
}

std::string read_path(const Section& ppth) {
    expect_code(ppth, "PPTH");
    // The header's first word is the byte length of the UTF-16BE path.
    const std::uint32_t n = header_of(ppth).u32(0);
    return utf16be_to_utf8(data_of(ppth).bytes(0, n));
}

std::vector<Beat> read_beats(const Section& pqtz) {
    expect_code(pqtz, "PQTZ");
    const View h = header_of(pqtz), d = data_of(pqtz);
    // The count is the third header word; checking all 8 * n bytes before reserve stops a damaged
    // count from asking for a huge allocation. The tempo is stored times 100, so 12800 reads as
    // 128.0.
    const std::uint32_t n = h.u32(8);
    d.need(0, std::size_t{n} * 8);
    std::vector<Beat> beats;
    beats.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        beats.push_back(
            {d.u16(i * 8), d.u16(i * 8 + 2) / 100.0, static_cast<double>(d.u32(i * 8 + 4))});
    return beats;
}

std::pair<std::vector<std::uint32_t>, std::uint32_t> read_vbr(const Section& pvbr) {
    expect_code(pvbr, "PVBR");
    const View d = data_of(pvbr);
    std::vector<std::uint32_t> index(400);
    // 400 big-endian words, then the total sample count at byte 1600.
    for (std::size_t i = 0; i < 400; ++i) index[i] = d.u32(i * 4);
    return {index, d.u32(1600)};
}

std::vector<Cue> read_cues(const Section& s) {
    const bool extended = s.code == "PCO2";
    if (!extended) expect_code(s, "PCOB");
    const View h = header_of(s), d = data_of(s);
    // The count follows the list-kind word directly in PCO2 but after a further zero half-word in
    // PCOB.
    const std::uint16_t count = extended ? h.u16(4) : h.u16(6);
    std::vector<Cue> cues;
    std::size_t off = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Each entry's own total length at byte 8 both bounds the entry view and steps to the next
        // entry.
        const std::uint32_t len = d.u32(off + 8);
        const View e{d.bytes(off, len),
                     fmt::format("{} entry {} of section at {}", s.code, i, s.offset)};
        Cue c;
        c.hot = static_cast<int>(e.u32(12));
        // Type byte, start and loop end lie 12 bytes earlier in a PCO2 entry than in a PCOB one;
        // type 2 marks a loop, and the end is kept only for loops.
        const std::size_t t = extended ? 16 : 28;
        c.loop = e.u8(t) == 2;
        c.time_ms = e.u32(t + 4);
        const std::uint32_t end = e.u32(t + 8);
        c.loop_ms = c.loop ? end : 0;
        if (extended) {
            c.color_id = e.u8(28);
            c.loop_num = e.u16(36);
            c.loop_den = e.u16(38);
            // The name starts at 44, so the colour code and the three RGB bytes follow at 44 +
            // name_len.
            const std::uint32_t name_len = e.u32(40);
            c.name = utf16be_to_utf8(e.bytes(44, name_len));
            c.color_code = e.u8(44 + std::size_t{name_len});
            const Rgb rgb{e.u8(45 + std::size_t{name_len}), e.u8(46 + std::size_t{name_len}),
                          e.u8(47 + std::size_t{name_len})};
            // An all-zero RGB reads as no colour, the triple the writer stores when it has none.
            if (rgb != Rgb{0, 0, 0}) c.rgb = rgb;
        }
        cues.push_back(std::move(c));
        if (len == 0) throw PdbError(fmt::format("{}: cue entry {} has length 0", s.code, i));
        off += len;
    }
    return cues;
}

nlohmann::ordered_json describe_anlz(std::string_view file) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Section& s : read_sections(file)) {
        nlohmann::ordered_json j = {{"code", s.code},
                                    {"offset", s.offset},
                                    {"header_length", s.header_len},
                                    {"length", s.length},
                                    {"header", hex(s.header_body)}};
        const View h = header_of(s);
        if (s.code == "PPTH") {
            j["path"] = read_path(s);
        } else if (s.code == "PVBR") {
            const auto [index, total] = read_vbr(s);
            j["total_samples"] = total;
            j["index_nonzero"] =
                std::count_if(index.begin(), index.end(), [](std::uint32_t v) { return v != 0; });
        } else if (s.code == "PQTZ") {
            nlohmann::ordered_json beats = nlohmann::ordered_json::array();
            for (const Beat& b : read_beats(s)) beats.push_back({b.beat, b.bpm, b.time_ms});
            j["beats"] = beats;
        } else if (s.code == "PCOB" || s.code == "PCO2") {
            // A first header word of 1 marks a hot-cue list; any other value is reported as
            // memory.
            j["list_type"] = h.u32(0) == 1 ? "hot" : "memory";
            nlohmann::ordered_json cues = nlohmann::ordered_json::array();
            for (const Cue& c : read_cues(s)) cues.push_back(cue_json(c, s.code == "PCO2"));
            j["cues"] = cues;
        } else if (s.code == "PWAV" || s.code == "PWV2") {
            j["entries"] = s.data.size();
        } else if (s.code == "PWV3" || s.code == "PWV4" || s.code == "PWV5" || s.code == "PWV6" ||
                   s.code == "PWV7") {
            // The first two header words give bytes per entry and entry count; sections not
            // matched here get only their framing fields.
            j["entry_bytes"] = h.u32(0);
            j["entries"] = h.u32(4);
            j["data_length"] = s.data.size();
        } else if (s.code == "PWVC") {
            const View d = data_of(s);
            j["values"] = {d.u16(0), d.u16(2), d.u16(4)};
        }
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace djcore::pioneerdb::anlz
