// The stem container: five streams from ffmpeg, the stem atom written by our box writer and read
// back by independent readers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/error.hpp"
#include "djcore/process/process.hpp"
#include "djcore/sampler/decode_stream.hpp"
#include "djcore/stems/mp4_boxes.hpp"
#include "djcore/stems/stem_container.hpp"
#include "djcore/tags/stem_tags.hpp"
#include "support/temp_home.hpp"
#include "unit/stems/stem_audio.hpp"

namespace {

namespace fs = std::filesystem;
namespace stems = djcore::stems;
using korvel_test::TempDir;

// Index 0 is the master's tone and 1 to 4 the four stems' tones, all distinct, so tone_power on a
// decoded stream shows which input it came from.
constexpr std::array<double, 5> FREQS = {220, 330, 550, 770, 990};

// A stem file whose streams carry FREQS, the master 2 s long and the stems of other lengths.
fs::path make_stem(const fs::path& dir) {
    stems::StemSources src;
    src.master = dir / "master.wav";
    korvel_test::make_sine(src.master, FREQS[0], 2.0);
    // Against the 2 s master these lengths are shorter, longer, equal and longer, so the muxer has
    // to both cut and pad.
    const std::array<double, 4> lengths = {1.0, 3.0, 2.0, 2.5};
    for (std::size_t i = 0; i < 4; ++i) {
        // Stem i carries FREQS[i + 1], which puts it in stream i + 1 of the output, behind the
        // master.
        src.stems[i] = dir / ("s" + std::to_string(i) + ".flac");
        korvel_test::make_sine(src.stems[i], FREQS[i + 1], lengths[i]);
    }
    const fs::path out = dir / "Track.stem.mp4";
    // The label "test splitter" ends up in the atom's "splitter" field, which a later test reads
    // back.
    stems::mux_stem_file(src, out, "test splitter", "ffmpeg");
    return out;
}

std::string run_ok(const std::vector<std::string>& argv) {
    // EXPECT rather than ASSERT, so a failing command is recorded with its stderr while the caller
    // still gets the output, even if it is empty.
    const auto r = djcore::process::_run(argv);
    EXPECT_EQ(r.returncode, 0) << r.err;
    return r.out;
}

TEST(StemContainer, FiveStreamsEachWithItsOwnInputAtTheMastersLength) {
    TempDir dir;
    const fs::path stem = make_stem(dir.path());
    // With csv=p=0 ffprobe prints one line per stream: codec, sample rate, channels, then the
    // default disposition flag.
    const std::string probe = run_ok({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name,sample_rate,channels:stream_disposition="
                                      "default",
                                      "-of", "csv=p=0", stem.string()});
    // All five streams are stereo AAC at 44100 Hz, and only the first (the master) is marked
    // default.
    EXPECT_EQ(probe, "aac,44100,2,1\naac,44100,2,0\naac,44100,2,0\naac,44100,2,0\naac,44100,2,0\n");
    const auto master = djcore::sampler::decode_stream(stem, 0, "ffmpeg");
    // Stream s must hold FREQS[s] and nothing else: stream 2, for example, must show 550 Hz above
    // 3e-4 and the other four tones below 1e-4.
    for (int s = 0; s < 5; ++s) {
        const auto audio = djcore::sampler::decode_stream(stem, s, "ffmpeg");
        // Cut or padded to the master's 2 s (AAC framing may add a frame at the end).
        EXPECT_NEAR(double(audio.size()) / 2, double(master.size()) / 2, 1024) << s;
        for (std::size_t f = 0; f < FREQS.size(); ++f) {
            const double p = korvel_test::tone_power(audio, FREQS[f]);
            if (int(f) == s)
                EXPECT_GT(p, 3e-4) << s;
            else
                EXPECT_LT(p, 1e-4) << "stream " << s << " holds " << FREQS[f] << " Hz";
        }
    }
}

// The atom as a reader that knows nothing of our code finds it: walking the boxes in Python.
std::string atom_by_python(const fs::path& file) {
    // Each box starts with a 4-byte big-endian size that counts the header, then a 4-byte type;
    // the script descends moov, udta, stem and prints the stem payload. A missing box makes next()
    // raise, so python exits non-zero and run_ok reports it.
    const std::string script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
def boxes(lo, hi):
    while lo < hi:
        size, kind = struct.unpack('>I4s', data[lo:lo + 8])
        yield kind, lo + 8, lo + size
        lo += size
def child(lo, hi, name):
    return next((b, e) for k, b, e in boxes(lo, hi) if k == name)
m = child(0, len(data), b'moov'); u = child(*m, b'udta'); s = child(*u, b'stem')
sys.stdout.write(data[s[0]:s[1]].decode())
)";
    return run_ok({"/usr/bin/python3", "-c", script, file.string()});
}

TEST(StemContainer, AtomReadByIndependentReadersAlsoWithMoovInFront) {
    TempDir dir;
    const fs::path stem = make_stem(dir.path());
    // The atom payload is JSON text.
    const auto doc = nlohmann::json::parse(atom_by_python(stem));
    EXPECT_EQ(doc["version"], 1);
    ASSERT_EQ(doc["stems"].size(), 4u);
    // Index 3 is the fourth stem, named Vocals.
    EXPECT_EQ(doc["stems"][3]["name"], "Vocals");
    EXPECT_EQ(doc["mastering_dsp"]["limiter"]["enabled"], false);
    EXPECT_EQ(doc["splitter"], "test splitter");
    // Checked only when AtomicParsley is installed; its -T tree must list an atom of type stem.
    if (djcore::process::find_program("AtomicParsley")) {
        EXPECT_NE(run_ok({"AtomicParsley", stem.string(), "-T"}).find("Atom stem"),
                  std::string::npos);
    }

    // moov in front of the media: adding the atom moves the media, so the offsets must follow.
    const fs::path fast = dir.path() / "fast.stem.mp4";
    // +faststart puts moov ahead of mdat, so growing moov with a new atom shifts the media and
    // every chunk offset has to be moved by the same amount.
    run_ok({"ffmpeg", "-nostdin", "-v", "error", "-i", stem.string(), "-map", "0", "-c", "copy",
            "-movflags", "+faststart", fast.string()});
    const auto before = djcore::sampler::decode_stream(fast, 3, "ffmpeg");
    stems::write_stem_atom(fast, stems::stem_description("again"));
    EXPECT_EQ(nlohmann::json::parse(atom_by_python(fast))["splitter"], "again");
    // Stream 3 has to decode to the same samples as before the rewrite, which holds only if the
    // offsets were moved correctly.
    EXPECT_EQ(djcore::sampler::decode_stream(fast, 3, "ffmpeg"), before);
}

TEST(StemContainer, AtomSurvivesTheTagWriters) {
    TempDir dir;
    const fs::path stem = make_stem(dir.path());
    const fs::path source = dir.path() / "source.mp3";
    korvel_test::make_sine(source, 440, 1.0);
    run_ok({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-metadata",
            "title=Song", "-metadata", "artist=Someone", "-c", "copy",
            (dir.path() / "tagged.mp3").string()});
    // Tags from the tagged MP3 go into the stem file, and the club copy then receives them with
    // its own title.
    djcore::tags::copy_tags_to_stem(stem, dir.path() / "tagged.mp3", [](const std::string&) {});
    const fs::path club = dir.path() / "club.stem.mp4";
    fs::copy_file(stem, club);
    djcore::tags::_copy_club_tags(stem, club, [](const std::string&) {});
    // Both tag writers rewrite moov, and the stem atom must survive each of them unchanged.
    for (const fs::path& f : {stem, club}) {
        EXPECT_EQ(nlohmann::json::parse(atom_by_python(f))["version"], 1) << f;
    }
    // mutagen reads each file's title tag and prints both titles joined by a bar.
    const std::string titles =
        run_ok({"/usr/bin/python3", "-c",
                "import mutagen.mp4, sys; print(*[mutagen.mp4.MP4(p)['\\xa9nam'][0] for p in "
                "sys.argv[1:]], sep='|')",
                stem.string(), club.string()});
    EXPECT_EQ(titles, "Song|Song (club)\n");
}

TEST(StemContainer, DamagedFileIsReportedAndLeftAsItWas) {
    TempDir dir;
    const fs::path stem = make_stem(dir.path());
    std::string bytes = djcore::read_file(stem);
    // Dropping the last 5000 bytes leaves boxes whose sizes reach past the end of the file.
    bytes.resize(bytes.size() - 5000);
    djcore::write_file_atomic(stem, bytes);
    try {
        // An empty JSON object is enough: the call has to fail while checking the file, before the
        // payload matters.
        stems::write_stem_atom(stem, "{}");
        FAIL() << "a truncated file was rewritten";
    } catch (const djcore::Error& e) {
        EXPECT_EQ(e.kind(), djcore::ErrorKind::Malformed);
        EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos);
    }
    // The file still holds the same truncated bytes, so a failed write leaves nothing partly
    // written.
    EXPECT_EQ(djcore::read_file(stem), bytes);
}

}  // namespace
