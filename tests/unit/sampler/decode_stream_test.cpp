// Decoding through a pipe block by block: the blocks join up to the whole stream, a stream that
// is not there is named in the error, and a reader dropped half-way leaves no child behind.

#include "djcore/sampler/decode_stream.hpp"

#include <gtest/gtest.h>

#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Three seconds with a different tone on each side, so a frame cut in two would show.
fs::path make_two_tone(const fs::path& folder) {
    const fs::path p = folder / "two tone.flac";
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='0.5*sin(2*PI*440*t)|0.3*sin(2*PI*97*t)':s=44100:d=3", p.string()});
    EXPECT_EQ(r.returncode, 0) << r.err;
    return p;
}

TEST(DecodeStream, BlocksOfAnySizeJoinUpToTheWholeStream) {
    korvel_test::TempDir dir;
    const fs::path file = make_two_tone(dir.path());
    const auto whole = djcore::sampler::decode_stream(file, 0, "ffmpeg");
    ASSERT_EQ(whole.size(), 2u * 3 * 44100);
    EXPECT_EQ(djcore::sampler::decoded_frames(file, 0, "ffmpeg"), whole.size() / 2);

    // 1000 frames do not divide the length, so the last block comes up short.
    djcore::sampler::StreamReader reader(file, 0, "ffmpeg");
    std::vector<float> joined, block(2000);
    for (std::size_t got = block.size(); got == block.size();) {
        got = reader.read(block);
        joined.insert(joined.end(), block.begin(), block.begin() + std::ptrdiff_t(got));
    }
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(reader.read(block), 0u);
}

TEST(DecodeStream, MissingStreamIsNamedAndAnAbandonedReaderIsStopped) {
    korvel_test::TempDir dir;
    const fs::path file = make_two_tone(dir.path());
    std::vector<float> block(2000);
    djcore::sampler::StreamReader missing(file, 1, "ffmpeg");
    try {
        missing.read(block);
        ADD_FAILURE() << "no error for a missing stream";
    } catch (const djcore::Error& e) {
        EXPECT_STREQ(e.what(), "could not decode stream 1 from two tone.flac");
    }

    const auto before = djcore::process::active_proc_count();
    {
        djcore::sampler::StreamReader reader(file, 0, "ffmpeg");
        EXPECT_EQ(djcore::process::active_proc_count(), before + 1);
        EXPECT_EQ(reader.read(block), block.size());
    }
    EXPECT_EQ(djcore::process::active_proc_count(), before);
}

}  // namespace
