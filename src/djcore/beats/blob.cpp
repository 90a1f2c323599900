/*
 * Reads and rewrites Mixxx's beats blobs. A blob is a run of entries, each a one-byte tag, a
 * varint length and a sub-message. A BeatGrid blob holds a tempo entry (0x09 followed by a
 * little-endian double) and a first-beat entry (0x08 followed by a varint frame); a BeatMap blob
 * holds one 0x08 frame entry per beat. The decoders turn a `BlobError` into nothing, and rescaling
 * returns its input unchanged, while `_shift_beats_blob` lets the error propagate.
 */
#include "djcore/beats/blob.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "djcore/common/rounding.hpp"

namespace djcore::beats {

namespace {

// In protobuf terms, 0x09 is field 1 with fixed64 (the double) and 0x08 is field 1 with varint
// (the frame).
constexpr std::uint8_t TEMPO_START = 0x09;
constexpr std::uint8_t FRAME_START = 0x08;

struct Entry {
    std::uint8_t tag = 0;
    Bytes sub;
};

bool starts_with(const Bytes& sub, std::uint8_t byte) {
    return !sub.empty() && sub[0] == byte;
}

// The tag is a single byte and every entry is length-delimited whatever its wire bits say;
// Mixxx's field numbers are all below 16.
std::vector<Entry> split_entries(const Bytes& blob) {
    // For example, bytes 0A 09 followed by nine more bytes make one entry with tag 0x0A and a
    // 9-byte sub. A length running past the end throws `BlobError`.
    std::vector<Entry> entries;
    std::size_t i = 0;
    while (i < blob.size()) {
        const std::uint8_t tag = blob[i++];
        const auto [length, start] = _read_varint(blob, i);
        // Written as a subtraction so that a huge length cannot overflow `start + length`.
        if (length > blob.size() - start) throw BlobError("beats blob ends inside an entry");
        const auto end = start + static_cast<std::size_t>(length);
        entries.push_back({tag, Bytes(blob.begin() + static_cast<std::ptrdiff_t>(start),
                                      blob.begin() + static_cast<std::ptrdiff_t>(end))});
        i = end;
    }
    return entries;
}

void append_entry(Bytes& out, std::uint8_t tag, const Bytes& sub) {
    out.push_back(tag);
    append_varint(out, static_cast<std::int64_t>(sub.size()));
    out.insert(out.end(), sub.begin(), sub.end());
}

// Frame of a 0x08 sub-message and the index behind its varint.
std::pair<std::int64_t, std::size_t> read_frame(const Bytes& sub) {
    // The varint starts just behind the 0x08 byte; values above INT64_MAX are rejected.
    const auto [value, next] = _read_varint(sub, 1);
    if (value > static_cast<std::uint64_t>(INT64_MAX)) throw BlobError("frame out of range");
    return {static_cast<std::int64_t>(value), next};
}

// `trailing` carries bytes that followed the frame varint; only `_retempo_beats_blob` passes any.
Bytes frame_sub(std::int64_t frame, const Bytes& trailing = {}) {
    Bytes sub{FRAME_START};
    append_varint(sub, frame);
    sub.insert(sub.end(), trailing.begin(), trailing.end());
    return sub;
}

double read_double_le(const Bytes& sub, std::size_t at) {
    if (sub.size() < at + 8) throw BlobError("beats blob ends inside the tempo");
    std::uint64_t bits = 0;
    // Reads from the highest index down, so `sub[at]` ends up as the lowest byte, making the
    // result little-endian whatever the host order.
    for (int b = 7; b >= 0; --b) bits = (bits << 8) | sub[at + static_cast<std::size_t>(b)];
    return std::bit_cast<double>(bits);
}

void write_double_le(Bytes& sub, std::size_t at, double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (std::size_t b = 0; b < 8; ++b) {
        sub[at + b] = static_cast<std::uint8_t>(bits & 0xFF);
        bits >>= 8;
    }
}

// The field is `tag >> 3`, and a later entry of the same field overwrites an earlier one. A zero
// tempo or a missing field gives nothing.
std::optional<GridInfo> decode_grid(const Bytes& blob) {
    std::optional<double> bpm;
    std::optional<std::int64_t> frame;
    for (const Entry& e : split_entries(blob)) {
        const int field = e.tag >> 3;
        if (field == 1 && starts_with(e.sub, TEMPO_START)) bpm = read_double_le(e.sub, 1);
        if (field == 2 && starts_with(e.sub, FRAME_START)) frame = read_frame(e.sub).first;
    }
    if (!bpm || *bpm == 0.0 || !frame) return std::nullopt;
    return GridInfo{*bpm, *frame};
}

// The first sub starting with 0x08 gives the first beat; the tempo comes from `lib_bpm`, since a
// map stores none, and a missing or zero `lib_bpm` gives nothing. Tags are skipped unread.
std::optional<GridInfo> decode_map(const Bytes& blob, std::optional<double> lib_bpm) {
    // Only the entries up to the first beat need to be sound.
    std::size_t i = 0;
    while (i < blob.size()) {
        ++i;
        const auto [length, start] = _read_varint(blob, i);
        if (length > blob.size() - start) throw BlobError("beats blob ends inside an entry");
        const auto end = start + static_cast<std::size_t>(length);
        const Bytes sub(blob.begin() + static_cast<std::ptrdiff_t>(start),
                        blob.begin() + static_cast<std::ptrdiff_t>(end));
        if (starts_with(sub, FRAME_START)) {
            if (!lib_bpm || *lib_bpm == 0.0) return std::nullopt;
            return GridInfo{*lib_bpm, read_frame(sub).first};
        }
        i = end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<GridInfo> _decode_mixxx_beats(const std::optional<Bytes>& blob,
                                            std::string_view version,
                                            std::optional<double> lib_bpm) {
    // A null or empty blob, an unknown version, or a `BlobError` from either decoder gives
    // nothing.
    if (!blob || blob->empty()) return std::nullopt;
    try {
        if (version.starts_with("BeatGrid")) return decode_grid(*blob);
        if (version.starts_with("BeatMap")) return decode_map(*blob, lib_bpm);
    } catch (const BlobError&) {
    }
    return std::nullopt;
}

// Each frame is multiplied by `ratio` and rounded half to even, for example 1000 × 1.5 gives 1500
// and 3 × 0.5 gives 2. A non-finite, negative or over-9e18 result returns the original blob. The
// rebuilt sub holds only the frame.
Bytes _rescale_beats_blob(const Bytes& blob, double ratio) {
    try {
        Bytes out;
        for (const Entry& e : split_entries(blob)) {
            if (starts_with(e.sub, FRAME_START)) {
                const auto frame = read_frame(e.sub).first;
                const double scaled = round_half_even(static_cast<double>(frame) * ratio);
                if (!std::isfinite(scaled) || scaled < 0 || scaled > 9.0e18) return blob;
                append_entry(out, e.tag, frame_sub(static_cast<std::int64_t>(scaled)));
            } else {
                append_entry(out, e.tag, e.sub);
            }
        }
        return out;
    } catch (const BlobError&) {
        return blob;
    }
}

// Every frame moves by `delta`. If the lowest frame would turn negative and `bar_frames > 0`,
// whole bars are added to `delta`. For example, with a lowest frame of 100, a delta of −1000 and
// bars of 400, the lowest frame would be −900; three bars give a delta of 200 and a new lowest
// frame of 300. The returned delta is the one applied.
ShiftResult _shift_beats_blob(const Bytes& blob, std::int64_t delta, std::int64_t bar_frames) {
    const auto entries = split_entries(blob);
    std::optional<std::int64_t> lowest_frame;
    for (const Entry& e : entries) {
        if (!starts_with(e.sub, FRAME_START)) continue;
        const auto frame = read_frame(e.sub).first;
        if (!lowest_frame || frame < *lowest_frame) lowest_frame = frame;
    }
    if (lowest_frame && bar_frames > 0) {
        const std::int64_t lowest = *lowest_frame + delta;
        // Ceiling division: the smallest number of whole bars that lifts the lowest frame to 0 or
        // above.
        if (lowest < 0) delta += ((-lowest + bar_frames - 1) / bar_frames) * bar_frames;
    }
    Bytes out;
    for (const Entry& e : entries) {
        if (starts_with(e.sub, FRAME_START)) {
            append_entry(out, e.tag, frame_sub(read_frame(e.sub).first + delta));
        } else {
            append_entry(out, e.tag, e.sub);
        }
    }
    return {std::move(out), delta};
}

// Only factors of 2 or 0.5 (within 1e-9) are accepted; any other factor gives nothing. For
// BeatGrid only the tempo changes. For BeatMap, non-frame entries are written as met and all beats
// follow at the end, each with the first beat's tag and trailing bytes.
std::optional<Bytes> _retempo_beats_blob(const Bytes& blob, std::string_view version,
                                         double factor) {
    const bool doubling = std::abs(factor - 2.0) < 1e-9;
    const bool halving = std::abs(factor - 0.5) < 1e-9;
    if (!doubling && !halving) return std::nullopt;
    try {
        const auto entries = split_entries(blob);
        Bytes out;
        if (version.starts_with("BeatGrid")) {
            for (const Entry& e : entries) {
                Bytes sub = e.sub;
                // Every sub starting with 0x09 is scaled whatever its field; a tempo too short to
                // read throws, which gives nothing.
                if (starts_with(sub, TEMPO_START)) {
                    write_double_le(sub, 1, read_double_le(sub, 1) * factor);
                }
                append_entry(out, e.tag, sub);
            }
            return out;
        }
        if (!version.starts_with("BeatMap")) return std::nullopt;

        std::vector<std::int64_t> beats;
        std::optional<std::uint8_t> beat_tag;
        Bytes trailing;
        for (const Entry& e : entries) {
            if (!starts_with(e.sub, FRAME_START)) {
                append_entry(out, e.tag, e.sub);
                continue;
            }
            const auto [frame, next] = read_frame(e.sub);
            if (!beat_tag) {
                beat_tag = e.tag;
                trailing.assign(e.sub.begin() + static_cast<std::ptrdiff_t>(next), e.sub.end());
            }
            beats.push_back(frame);
        }
        if (beats.size() < 2) return std::nullopt;

        std::vector<std::int64_t> result;
        if (doubling) {
            // Doubling inserts `floor((a+b)/2)` between neighbouring beats, summed in long double;
            // 0 and 1001 become 0, 500, 1001, and n beats become 2n−1. Halving keeps the beats at
            // even indices, so 5 become 3.
            for (std::size_t k = 0; k + 1 < beats.size(); ++k) {
                result.push_back(beats[k]);
                result.push_back(static_cast<std::int64_t>(
                    std::floor((static_cast<long double>(beats[k]) + beats[k + 1]) / 2)));
            }
            result.push_back(beats.back());
        } else {
            for (std::size_t k = 0; k < beats.size(); k += 2) result.push_back(beats[k]);
        }
        for (const auto frame : result) append_entry(out, *beat_tag, frame_sub(frame, trailing));
        return out;
    } catch (const BlobError&) {
        return std::nullopt;
    }
}

// Tags 0x0A and 0x12 are fields 1 and 2 with wire type 2, which `decode_grid` reads back as the
// tempo (a 9-byte sub) and the first frame.
Bytes beatgrid_blob(double bpm, std::int64_t first_frame) {
    Bytes tempo(9, 0);
    tempo[0] = TEMPO_START;
    write_double_le(tempo, 1, bpm);
    Bytes out;
    append_entry(out, 0x0A, tempo);
    append_entry(out, 0x12, frame_sub(first_frame));
    return out;
}

}  // namespace djcore::beats
