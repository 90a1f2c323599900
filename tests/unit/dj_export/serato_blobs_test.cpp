/*
 * Checks the exact bytes of the two GEOB payloads built from the beat grid and the marks. The
 * markers text is Base64-decoded with OpenSSL rather than the exporter's own decoder. cue and loop
 * fill MarkRecord in field order: loop flag, start in seconds, optional end, slot, color and
 * label.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "djcore/dj_export/export.hpp"

using namespace djcore::dj_export;

namespace {

// Two lower-case digits per byte, high nibble first; for example, byte 0x3F gives "3f".
std::string hex(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        static constexpr char D[] = "0123456789abcdef";
        out.push_back(D[c >> 4]);
        out.push_back(D[c & 15]);
    }
    return out;
}

// OpenSSL's decoder, independent of ours; it pads the output to whole groups of three.
std::string unbase64(const std::string& text) {
    // The buffer allows 3 bytes for each 4 characters. EVP_DecodeBlock counts padding bytes in its
    // result, so one byte is removed for each trailing '='. For example, "AQE=" decodes to 3 bytes
    // and 1 pad, leaving 2.
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // A negative return means the text was not valid Base64.
    EXPECT_GE(n, 0);
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// A cue has no end, and its slot is given by the caller.
MarkRecord cue(double start, std::int64_t slot, std::int64_t color = 0, std::string label = "") {
    return {false, start, std::nullopt, slot, color, std::move(label)};
}
// By default a loop has slot -1, which means no slot; the order of such loops decides their index,
// as the marks in the next test show.
MarkRecord loop(double start, std::optional<double> end, std::int64_t slot = -1,
                std::int64_t color = 0) {
    return {true, start, end, slot, color, ""};
}

}  // namespace

TEST(ExportSeratoBlobs, BeatGridIsOneTerminalMarkerInBigEndianFloats) {
    // 0.5 s and 125 bpm are exact in 32-bit floats: 0x3F000000 and 0x42FA0000.
    EXPECT_EQ(hex(_serato_beatgrid_blob(0.5, 125.0)),
              "0100"
              "00000001"
              "3f000000"
              "42fa0000"
              "00");
}

TEST(ExportSeratoBlobs, Markers2EncodesEveryKindOfMarkAndWrapsBase64At72) {
    const std::vector<MarkRecord> marks{
        cue(0.0125, 0, 0xCC0000),                // 12.5 ms: a tie, rounds to the even 12
        cue(2.0, 9, 0xFF00FF00, "Dr\xC3\xB6p"),  // slot out of range: index 0; alpha byte dropped
        loop(3.0, 4.0),                          // first loop without slot: index 0
        loop(5.0, std::nullopt),                 // second: index 1, no end -> end = start
        loop(6.0, 7.0, 5, 0x0000FF),             // a slot wins but still counts
        loop(8.0, std::nullopt),                 // fourth loop: index 3
        cue(9.0, 7),
    };
    // The expected body is the payload after Base64 decoding; its 190 bytes are what the
    // line-length checks below depend on.
    const std::string expected_body =
        "0101"
        "43554500"
        "0000000d"
        "00"
        "00"
        "0000000c"
        "00"
        "cc0000"
        "0000"
        "00"
        "43554500"
        "00000012"
        "00"
        "00"
        "000007d0"
        "00"
        "00ff00"
        "0000"
        "4472c3b670"
        "00"
        "4c4f4f5000"
        "00000015"
        "00"
        "00"
        "00000bb8"
        "00000fa0"
        "ffffffff"
        "00000000"
        "0000"
        "00"
        "4c4f4f5000"
        "00000015"
        "00"
        "01"
        "00001388"
        "00001388"
        "ffffffff"
        "00000000"
        "0000"
        "00"
        "4c4f4f5000"
        "00000015"
        "00"
        "05"
        "00001770"
        "00001b58"
        "ffffffff"
        "000000ff"
        "0000"
        "00"
        "4c4f4f5000"
        "00000015"
        "00"
        "03"
        "00001f40"
        "00001f40"
        "ffffffff"
        "00000000"
        "0000"
        "00"
        "43554500"
        "0000000d"
        "00"
        "07"
        "00002328"
        "00"
        "000000"
        "0000"
        "00";

    // The frame holds two header bytes, then the Base64 text, then one NUL.
    const std::string frame = _serato_markers2_blob(marks);
    ASSERT_GE(frame.size(), 3u);
    EXPECT_EQ(frame.substr(0, 2), std::string("\x01\x01"));
    EXPECT_EQ(frame.back(), '\0');
    // The two header bytes and the final NUL are cut off, leaving only the wrapped text.
    const std::string text = frame.substr(2, frame.size() - 3);

    std::vector<std::string> lines;
    std::string joined;
    // The text is split on each newline, keeping the last piece that has none. joined gets the
    // pieces without newlines so that they can be decoded.
    for (std::size_t start = 0;;) {
        const auto nl = text.find('\n', start);
        lines.push_back(
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        joined += lines.back();
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // 190 body bytes are 256 Base64 characters: three full lines and 40 left over.
    ASSERT_EQ(lines.size(), 4u);
    // Every line except the last must be exactly 72 characters long.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 72u);
    EXPECT_EQ(lines.back().size(), 40u);
    EXPECT_EQ(hex(unbase64(joined)), expected_body);
}

// Even with no marks, the Base64 part encodes the two-byte body header, which needs one '=' of
// padding.
TEST(ExportSeratoBlobs, Markers2OfNoMarksIsJustTheHeader) {
    // "AQE=" is Base64 of 0x01 0x01.
    EXPECT_EQ(_serato_markers2_blob({}), std::string("\x01\x01"
                                                     "AQE=") +
                                             std::string(1, '\0'));
}
