#pragma once
// Reads the section framing of an analysis file (.DAT/.EXT/.2EX) and decodes the sections the
// stick code needs back: path, beat grid, VBR index, cue lists. Every read is bound-checked; a
// damaged file ends in PdbError naming the offset, never in a read past the end.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/pioneerdb/anlzwrite.hpp"

namespace djcore::pioneerdb::anlz {

struct Section {
    std::string code;
    std::size_t offset = 0;  // of the section in the file
    std::uint32_t header_len = 0;
    std::uint32_t length = 0;
    std::string_view header_body;  // after the 12 common bytes; views into the file
    std::string_view data;
};

// The sections in file order. Checks the PMAI header and that the sections tile the file.
std::vector<Section> read_sections(std::string_view file);

std::string read_path(const Section& ppth);
std::vector<Beat> read_beats(const Section& pqtz);
// The 400 index values and the total sample count.
std::pair<std::vector<std::uint32_t>, std::uint32_t> read_vbr(const Section& pvbr);
// PCOB or PCO2 entries; PCO2 also gives names and colours.
std::vector<Cue> read_cues(const Section& cues);

// Every section as JSON: code, lengths, header fields and what the section holds.
nlohmann::ordered_json describe_anlz(std::string_view file);

}  // namespace djcore::pioneerdb::anlz
