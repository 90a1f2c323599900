// Mixxx's beats blob: varints, decoding, shifting, re-tempo and rescaling, with our own blobs
// read back by protoc as an independent wire-format reader.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "djcore/beats/beats.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace djcore::beats;

// Joins byte vectors in order; tests build blobs from these parts.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The first 11 bytes of a grid blob are its tempo entry: tag, length 9, the 0x09 field tag and the
// 8-byte double (3 + 8). Swapping the tag to 0x12 puts the same tempo under field 2.
Bytes tempo_entry(std::uint8_t tag, double bpm) {
    const Bytes grid = beatgrid_blob(bpm, 0);  // 0A 09 09 <double> 12 02 08 00
    Bytes e(grid.begin(), grid.begin() + 11);
    e[0] = tag;
    return e;
}

// Builds a submessage whose field 1 is a varint frame, plus any `trailing` bytes, wrapped in `tag`
// and its length. For example, tag 0x12 with frame 7 gives 12 02 08 07.
Bytes frame_entry(std::uint8_t tag, std::int64_t frame, const Bytes& trailing = {}) {
    Bytes sub = cat({{0x08}, _write_varint(frame), trailing});
    return cat({{tag}, _write_varint(static_cast<std::int64_t>(sub.size())), sub});
}

// A beat map is a run of field-1 entries, one per beat frame.
Bytes beat_map(std::initializer_list<std::int64_t> frames) {
    Bytes out;
    for (auto f : frames) out = cat({out, frame_entry(0x0A, f)});
    return out;
}

// Reads each entry's length varint at i+1, then the frame varint after the 0x08 byte. It assumes
// one-byte tags and that the frame is the first field; trailing fields are skipped through the
// length.
std::vector<std::int64_t> map_frames(const Bytes& blob) {
    std::vector<std::int64_t> frames;
    std::size_t i = 0;
    while (i < blob.size()) {
        auto [len, start] = _read_varint(blob, i + 1);
        frames.push_back(static_cast<std::int64_t>(_read_varint(blob, start + 1).first));
        i = start + len;
    }
    return frames;
}

// Writes the blob to a temporary file and runs `protoc --decode_raw` on it. This needs `protoc` on
// the path, and on a nonzero exit the test prints protoc's output.
std::string decode_raw(const Bytes& blob) {
    korvel_test::TempDir dir;
    const auto in = dir.path() / "blob.bin";
    const auto out = dir.path() / "decoded.txt";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()),
               static_cast<std::streamsize>(blob.size()));
    const std::string cmd =
        "protoc --decode_raw < '" + in.string() + "' > '" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << korvel_test::read_text(out);
    return korvel_test::read_text(out);
}

// 300 is 0b100101100: the low 7 bits 0x2C with the continuation bit give 0xAC, then 0x02. Bit 35
// lies in the sixth 7-bit group, hence the sixth byte 0x01. Reading starts after a 0xFF prefix, so
// `next` is the size plus 1.
TEST(BeatsVarint, KnownEncodingsAndRoundTrip) {
    const std::vector<std::pair<std::int64_t, Bytes>> cases = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {(1LL << 35) + 5, {0x85, 0x80, 0x80, 0x80, 0x80, 0x01}}};
    for (const auto& [n, bytes] : cases) {
        EXPECT_EQ(_write_varint(n), bytes) << n;
        const auto [v, next] = _read_varint(cat({{0xFF}, bytes}), 1);
        EXPECT_EQ(v, static_cast<std::uint64_t>(n));
        EXPECT_EQ(next, bytes.size() + 1);
    }
    EXPECT_THROW(_write_varint(-1), BlobError);
    // Both bytes have the continuation bit set and the input ends, so the varint is cut short.
    EXPECT_THROW(_read_varint(Bytes{0x80, 0x80}, 0), BlobError);
}

// A grid takes its tempo and first beat from the blob. A map takes its tempo from the library and
// its first beat from the first beat entry. An absent or empty blob, a zero tempo, a missing first
// beat, a truncated entry or an unknown version gives no result.
TEST(BeatsDecode, GridAndMapCases) {
    const Bytes good = beatgrid_blob(128.0, 1000);
    struct Case {
        const char* what;
        std::optional<Bytes> blob;
        std::string version;
        std::optional<double> lib_bpm;
        std::optional<GridInfo> want;
    };
    const std::vector<Case> cases = {
        {"canonical grid", good, "BeatGrid-2.0", std::nullopt, GridInfo{128.0, 1000}},
        {"absent blob", std::nullopt, "BeatGrid-2.0", 120.0, std::nullopt},
        {"empty blob", Bytes{}, "BeatGrid-2.0", 120.0, std::nullopt},
        {"tempo 0", beatgrid_blob(0.0, 1000), "BeatGrid-2.0", 120.0, std::nullopt},
        {"no first beat", tempo_entry(0x0A, 128.0), "BeatGrid-2.0", 120.0, std::nullopt},
        {"field 2 with a tempo is no first beat",
         cat({tempo_entry(0x0A, 128.0), tempo_entry(0x12, 99.0)}),
         "BeatGrid-1.0",
         {},
         {}},
        {"later entries override",
         cat({good, tempo_entry(0x0A, 64.0), frame_entry(0x12, 7)}),
         "BeatGrid-2.0",
         {},
         GridInfo{64.0, 7}},
        {"cut inside an entry", Bytes(good.begin(), good.end() - 1), "BeatGrid-2.0", {}, {}},
        {"cut inside the tempo",
         cat({{0x0A, 0x04, 0x09, 0x00, 0x00, 0x00}, frame_entry(0x12, 1)}),
         "BeatGrid-2.0",
         {},
         {}},
        {"unknown version", good, "Foo-2.0", 128.0, std::nullopt},
        {"map with library bpm", beat_map({500, 1000}), "BeatMap-2.0", 128.0, GridInfo{128.0, 500}},
        {"map skips leading non-beat entries", cat({tempo_entry(0x0A, 1.0), beat_map({42})}),
         "BeatMap-2.0", 120.0, GridInfo{120.0, 42}},
        {"map with bpm 0", beat_map({500}), "BeatMap-2.0", 0.0, std::nullopt},
        {"map with bpm NULL", beat_map({500}), "BeatMap-2.0", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_decode_mixxx_beats(c.blob, c.version, c.lib_bpm), c.want) << c.what;
    }
}

TEST(BeatsBlob, CanonicalGridReadsBackWithProtoc) {
    const Bytes blob = beatgrid_blob(120.0, 300);
    // The blob opens with an entry of field 1, length 9, holding fixed64 field 1, the tempo.
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 3), (Bytes{0x0A, 0x09, 0x09}));
    const std::string text = decode_raw(blob);
    // 120.0 is 0x405E000000000000; protoc shows a fixed64 in hex.
    EXPECT_NE(text.find("1 {\n  1: 0x405e000000000000\n}"), std::string::npos) << text;
    EXPECT_NE(text.find("2 {\n  1: 300\n}"), std::string::npos) << text;
}

// Each case is consistent with adding whole bars until the first beat is not negative. 1000 −
// 22050 = −21050, plus 88200 gives 67150, a delta of 66150. 1000 − 89201 needs two bars and gives
// 88199. −1000 lands exactly on 0, so it stays.
TEST(BeatsShift, BarWrapKeepsFramesNonNegative) {
    // 44100 Hz, 120 bpm: one beat 22050 frames, one bar 88200.
    const Bytes grid = beatgrid_blob(120.0, 1000);
    struct Case {
        std::int64_t delta, want_delta, want_first;
    };
    for (const Case c : {Case{-22050, 66150, 67150}, Case{22050, 22050, 23050},
                         Case{-1000, -1000, 0}, Case{-89201, 87199, 88199}}) {
        const ShiftResult r = _shift_beats_blob(grid, c.delta, 88200);
        EXPECT_EQ(r.delta, c.want_delta) << c.delta;
        EXPECT_EQ(_decode_mixxx_beats(r.blob, "BeatGrid-2.0", {}), (GridInfo{120.0, c.want_first}));
    }
    // The map moves as a whole: 100 − 200 = −100, so one bar is added and every beat shifts by
    // 88000.
    const ShiftResult map = _shift_beats_blob(beat_map({100, 22150, 44200}), -200, 88200);
    EXPECT_EQ(map.delta, 88000);
    EXPECT_EQ(map_frames(map.blob), (std::vector<std::int64_t>{88100, 110150, 132200}));
    EXPECT_NE(decode_raw(map.blob).find("1 {\n  1: 132200\n}"), std::string::npos);
    EXPECT_THROW(_shift_beats_blob(Bytes{0x0A, 0x05, 0x08}, 10, 88200), BlobError);
}

// A factor of 2 puts a beat midway between neighbours (0,100,300 becomes 0,50,100,200,300), and
// 0.5 keeps every other beat. A single beat, or a factor of 3, gives no result.
TEST(BeatsRetempo, MapsAndGrids) {
    struct Case {
        std::vector<std::int64_t> in;
        double factor;
        std::optional<std::vector<std::int64_t>> want;
    };
    const std::vector<Case> cases = {
        {{0, 100, 300}, 2.0, std::vector<std::int64_t>{0, 50, 100, 200, 300}},
        {{0, 100, 200, 300, 400}, 0.5, std::vector<std::int64_t>{0, 200, 400}},
        {{0, 100}, 0.5, std::vector<std::int64_t>{0}},
        {{0, 101}, 2.0, std::vector<std::int64_t>{0, 50, 101}},
        {{0}, 2.0, std::nullopt},
        {{0, 100, 200}, 3.0, std::nullopt},
    };
    for (const auto& c : cases) {
        Bytes map;
        for (auto f : c.in) map = cat({map, frame_entry(0x0A, f)});
        const auto got = _retempo_beats_blob(map, "BeatMap-2.0", c.factor);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.factor;
        if (got) {
            EXPECT_EQ(map_frames(*got), *c.want);
        }
    }

    // Extra fields of the first beat follow every new beat; non-beat entries come first.
    const Bytes odd = cat({frame_entry(0x0A, 0, {0x10, 0x01}), tempo_entry(0x12, 1.0),
                           frame_entry(0x0A, 10, {0x10, 0x02})});
    EXPECT_EQ(_retempo_beats_blob(odd, "BeatMap-2.0", 2.0),
              cat({tempo_entry(0x12, 1.0), frame_entry(0x0A, 0, {0x10, 0x01}),
                   frame_entry(0x0A, 5, {0x10, 0x01}), frame_entry(0x0A, 10, {0x10, 0x01})}));

    // Doubling a grid only changes the tempo: the bytes after the 11-byte tempo entry stay as they
    // were. An unknown version gives no result.
    const Bytes grid = beatgrid_blob(87.5, 12345);
    const auto doubled = _retempo_beats_blob(grid, "BeatGrid-2.0", 2.0);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(*doubled, beatgrid_blob(175.0, 12345));
    EXPECT_EQ(Bytes(doubled->begin() + 11, doubled->end()), Bytes(grid.begin() + 11, grid.end()));
    EXPECT_FALSE(_retempo_beats_blob(grid, "Other", 2.0));
}

// 48000 × 44100/48000 gives a first beat of 44100, and the tempo is unchanged. A blob that cannot
// be parsed is returned as it was.
TEST(BeatsRescale, GridMapAndUnparsable) {
    const Bytes grid = beatgrid_blob(124.0, 48000);
    const Bytes scaled = _rescale_beats_blob(grid, 44100.0 / 48000.0);
    EXPECT_EQ(scaled, beatgrid_blob(124.0, 44100));
    // Ties go to even: 3 × 0.5 = 1.5 -> 2, 5 × 0.5 = 2.5 -> 2.
    EXPECT_EQ(map_frames(_rescale_beats_blob(beat_map({3, 5, 1000}), 0.5)),
              (std::vector<std::int64_t>{2, 2, 500}));
    const Bytes broken{0x0A, 0x09, 0x09, 0x00};
    EXPECT_EQ(_rescale_beats_blob(broken, 0.5), broken);
}

// All three expectations match splitting the low 24 bits into red, green and blue bytes: −1 gives
// white, and 0xFFFF0000 gives pure red.
TEST(BeatsCues, ColourSplit) {
    EXPECT_EQ(_rgb(0x1ABC9C), (Rgb{26, 188, 156}));
    EXPECT_EQ(_rgb(-1), (Rgb{255, 255, 255}));
    EXPECT_EQ(_rgb(4294901760LL), (Rgb{255, 0, 0}));  // Mixxx's default cue colour 0xFFFF0000
}

}  // namespace
