// The waveforms against a slow, plain implementation of their definition kept here: every
// framing gets its own explicit row matrix and one FFT per column, nothing is shared, and the
// steps follow the written definition one by one. The audio goes through ffmpeg as 32-bit float
// WAV, so ffmpeg hands back exactly the samples written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "djcore/analyze/fft.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/threeband.hpp"
#include "djcore/pioneerdb/waveform.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::pioneerdb;
using Vec = std::vector<double>;

// ---- the plain reference ---------------------------------------------------------------

struct RefColumns {
    // One value per column for each measure: peak and rms of the raw samples; power summed below
    // 200 Hz, from 200 to 2000 Hz and from 2000 Hz up; and the three b3 bands below 120 Hz,
    // 160–4000 Hz and 6000–22050 Hz, which leave gaps between them.
    Vec peak, rms, low, mid, high, b3[3];
};

// Cuts x into C rows of L samples: full rows first, then at most one partly filled row padded with
// zeros, then all-zero rows; samples past C*L are never read. For 10 samples, C 4 and L 3, rows
// 0–2 are full and row 3 holds sample 9 and two zeros. rms divides by L even for padded rows.
RefColumns ref_columns(const std::vector<float>& x, std::size_t C, std::size_t L) {
    std::vector<std::vector<float>> rows(C, std::vector<float>(L, 0.0f));
    const std::size_t m = std::min(C, x.size() / L);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < L; ++k) rows[i][k] = x[i * L + k];
    if (m < C)
        for (std::size_t k = 0; m * L + k < x.size() && k < L; ++k) rows[m][k] = x[m * L + k];
    std::vector<float> w(L, 1.0f);
    // A symmetric Hann window over L-1; with L of 1 it stays [1], so the formula never divides by
    // zero.
    if (L > 1)
        for (std::size_t k = 0; k < L; ++k)
            w[k] = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(k) / double(L - 1)));
    RefColumns r;
    for (const auto& row : rows) {
        double peak = 0, sq = 0;
        for (float v : row) peak = std::max(peak, double(std::fabs(v))), sq += double(v) * v;
        r.peak.push_back(peak);
        r.rms.push_back(std::sqrt(sq / double(L)));
        djcore::analyze::RealFft fft(L);
        for (std::size_t k = 0; k < L; ++k) fft.input()[k] = double(row[k] * w[k]);
        const double* p = fft.power();
        double lo = 0, mi = 0, hi = 0, b[3] = {0, 0, 0};
        for (std::size_t j = 0; j < L / 2 + 1; ++j) {
            // Bin j lies at j*44100/L Hz; comparing j*44100 with hz*L avoids the division. For L
            // 294, bin 2 gives 88200 against 58800 and 588000, so its 300 Hz land in mid.
            const auto f = static_cast<long long>(j) * 44100;  // frequency times L
            const auto at = [&](long long hz) { return hz * static_cast<long long>(L); };
            (f < at(200) ? lo : f < at(2000) ? mi : hi) += p[j];
            if (f < at(120)) b[0] += p[j];
            if (f >= at(160) && f < at(4000)) b[1] += p[j];
            if (f >= at(6000) && f < at(22050)) b[2] += p[j];
        }
        r.low.push_back(lo), r.mid.push_back(mi), r.high.push_back(hi);
        for (int k = 0; k < 3; ++k) r.b3[k].push_back(b[k]);
    }
    return r;
}

// Centred box sum over w/2 neighbours on each side, always divided by w, so entries at the ends
// count missing neighbours as zero: w 3 on {3, 3, 3} gives {2, 3, 2}.
Vec smooth(const Vec& v, int w) {
    Vec out(v.size());
    for (long i = 0; i < long(v.size()); ++i) {
        double s = 0;
        for (long k = i - w / 2; k <= i + w / 2; ++k)
            if (k >= 0 && k < long(v.size())) s += v[k];
        out[i] = s / w;
    }
    return out;
}

// Piecewise linear lookup on ascending x, held flat outside the table: y[0] at or below x[0],
// y[n-1] from x[n-1] on.
double interp(double v, const double* x, const double* y, std::size_t n) {
    if (v <= x[0]) return y[0];
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (v < x[i + 1]) return y[i] + (v - x[i]) * (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    return y[n - 1];
}

// Percentile by linear interpolation between sorted neighbours; v is taken by value so sorting
// leaves the caller's vector alone. For 400 values and p 98, pos is 391.02, giving v[391] plus
// 0.02 of the step to v[392].
double pct(Vec v, double p) {
    std::sort(v.begin(), v.end());
    const double pos = p / 100 * double(v.size() - 1);
    const auto lo = std::size_t(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}

// Rounds to the nearest integer, then clamps into 0..hi, the range of the bit field the value is
// packed into.
int q(double v, int hi) {
    return int(std::clamp(std::nearbyint(v), 0.0, double(hi)));
}

waveform::Waveforms reference(const std::vector<float>& audio) {
    waveform::Waveforms w;
    const std::size_t n = audio.size();
    std::vector<float> led(882, 0.0f);
    led.insert(led.end(), audio.begin(), audio.end());
    // The scroll runs on the audio after 882 zero samples, three 294-sample columns, and has
    // ceil(n / 294) + 8 entries: 44100 samples give 150 + 8 = 158.
    const std::size_t ns = (n + 293) / 294 + 8;
    const auto shares = [](const RefColumns& c, std::size_t i) {
        // The 1e-12 keeps an all-zero column at shares of 0 instead of dividing by zero; the
        // fourth share is mid plus high.
        const double tot = c.low[i] + c.mid[i] + c.high[i] + 1e-12;
        return std::array<double, 4>{c.low[i] / tot, c.mid[i] / tot, c.high[i] / tot,
                                     (c.mid[i] + c.high[i]) / tot};
    };
    double hx[24], sx[24];
    // 24 lookup points: heights from -60 dB to 0 dB in equal steps, shares from 0 to 1.
    for (int i = 0; i < 24; ++i) hx[i] = -60.0 + 60.0 * i / 23, sx[i] = i / 23.0;

    const RefColumns sc = ref_columns(led, ns, 294);
    Vec low, mid, mh;
    for (std::size_t i = 0; i < ns; ++i) {
        const auto s = shares(sc, i);
        low.push_back(s[0]), mid.push_back(s[1]), mh.push_back(s[3]);
    }
    const Vec rs = smooth(sc.rms, 3), l3 = smooth(low, 3), m3 = smooth(mid, 3), mh3 = smooth(mh, 3);
    for (std::size_t i = 0; i < ns; ++i) {
        // Height is the smoothed rms in dB through the height table, scaled by 1.15 and clipped to
        // 5 bits; the silence cut below uses the unsmoothed rms.
        int h =
            q(1.15 * interp(20 * std::log10(rs[i] + 1e-6), hx, waveform::_H_LUT.data(), 24), 31);
        if (sc.rms[i] < 0.0001) h = 0;
        // Whiteness and blue both follow the mid-plus-high share, red the low share and green the
        // mid share, each in 3 bits.
        const int wh = q(interp(mh3[i], sx, waveform::_W_LUT.data(), 24), 7);
        const int r = q(interp(l3[i], sx, waveform::_R_LUT.data(), 24), 7);
        const int g = q(interp(m3[i], sx, waveform::_G_LUT.data(), 24), 7);
        const int b = q(interp(mh3[i], sx, waveform::_B_LUT.data(), 24), 7);
        // The byte holds whiteness in its top 3 bits over the 5-bit height; the colour word packs
        // r, g and b into bits 15–7 and the height into bits 6–2.
        w.scroll.push_back(char(wh << 5 | h));
        w.color_scroll.push_back(std::uint16_t(r << 13 | g << 10 | b << 7 | h << 2));
    }
    // Built anew with the same framing, so the 3-band pass shares nothing with the pass above.
    const RefColumns sc3 = ref_columns(led, ns, 294);
    Vec sdb[3];
    for (int k = 0; k < 3; ++k) {
        Vec db;
        // Power in dB with a 1e-12 floor, so a silent column reads -120 dB, then smoothed over
        // nine entries.
        for (double p : sc3.b3[k]) db.push_back(10 * std::log10(p + 1e-12));
        sdb[k] = smooth(db, 9);
    }
    for (std::size_t i = 0; i < ns; ++i)
        for (int k = 0; k < 3; ++k) {
            const auto& t = threeband::_LUT7[k];
            // Three bytes per entry in b3 order, each from its band's 48-point table clamped to
            // 0..127.
            w.threeband_scroll.push_back(char(
                q(std::clamp(interp(sdb[k][i], t.x.data(), t.y.data(), 48), 0.0, 127.0), 255)));
        }

    w.wave400.assign(400, 0), w.tiny100.assign(100, 0), w.color_preview.assign(7200, 0);
    w.threeband_preview.assign(3600, 0);
    // With no audio every preview stays zero, while the scroll above still has its 8 entries.
    if (n == 0) return w;
    // Column length is n / c rounded down, at least 1. With n below c only the first n columns get
    // a sample and the rest stay zero; otherwise the last n mod c samples are left out, so 1201
    // samples over 1200 columns drop one.
    const auto L = [&](std::size_t c) { return std::max<std::size_t>(1, n / c); };
    const RefColumns p4 = ref_columns(audio, 400, L(400));
    // Scales so a column at the 98th percentile of rms gets 25; the 0.001 floor keeps a silent
    // track from dividing by zero.
    const double r4 = std::max(pct(p4.rms, 98), 0.001);
    for (std::size_t i = 0; i < 400; ++i)
        w.wave400[i] = char(q(5 * shares(p4, i)[3], 5) << 5 | q(25 * p4.rms[i] / r4, 31));
    const RefColumns p1 = ref_columns(audio, 100, L(100));
    const double r1 = std::max(pct(p1.rms, 98), 0.001);
    for (std::size_t i = 0; i < 100; ++i) w.tiny100[i] = char(q(14 * p1.rms[i] / r1, 15));
    const RefColumns pc = ref_columns(audio, 1200, L(1200));
    // Peak and rms are each scaled against their own 99th percentile.
    const double pr = std::max(pct(pc.peak, 99), 0.001), rr = std::max(pct(pc.rms, 99), 0.001);
    for (std::size_t i = 0; i < 1200; ++i) {
        const auto s = shares(pc, i);
        const double pk = pc.peak[i] / pr, rm = pc.rms[i] / rr;
        // Six bytes: peak; a byte at 120 when the mid share is 0.25, moving 2 per hundredth of
        // share; rms; then rms weighted by the square root of the low, mid and high shares, where
        // the 2.5 lets a share of 0.4 reach full weight.
        const int b[6] = {q(127 * pk, 127),
                          q(120 + 200 * (s[1] - 0.25), 255),
                          q(114 * rm, 114),
                          q(113 * rm * std::sqrt(s[0]), 113),
                          q(95 * rm * std::sqrt(2.5 * s[1]), 95),
                          q(127 * rm * std::sqrt(2.5 * s[2]), 127)};
        for (int k = 0; k < 6; ++k) w.color_preview[i * 6 + k] = char(b[k]);
    }
    const RefColumns p3 = ref_columns(audio, 1200, L(1200));
    // The preview stores mid, high, low per column; order maps each slot to its b3 band and to
    // that band's table.
    const int order[3] = {1, 2, 0};  // mid, high, low
    Vec pdb[3];
    double ref[3];
    for (int k = 0; k < 3; ++k) {
        for (double p : p3.b3[order[k]]) pdb[k].push_back(10 * std::log10(p + 1e-12));
        // Each band is measured against its own 98th percentile in dB, without smoothing.
        ref[k] = pct(pdb[k], 98);
    }
    for (std::size_t i = 0; i < 1200; ++i)
        for (int k = 0; k < 3; ++k) {
            const auto& t = threeband::_LUT6[order[k]];
            w.threeband_preview[i * 3 + k] = char(
                q(std::clamp(interp(pdb[k][i] - ref[k], t.x.data(), t.y.data(), 48), 0.0, 127.0),
                  255));
        }
    return w;
}

// ---- signals ---------------------------------------------------------------------------

void write_float_wav(const fs::path& p, const std::vector<float>& x) {
    // A 44-byte header: format tag 3 (IEEE float), one channel, 44100 Hz, 4 bytes per frame and 32
    // bits per sample; the RIFF size counts the 36 header bytes after it plus the data.
    std::string h;
    const auto u32 = [&](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = std::uint32_t(x.size() * 4);
    h += "RIFF", u32(36 + bytes), h += "WAVEfmt ", u32(16), u16(3), u16(1), u32(44100),
        u32(44100 * 4), u16(4), u16(32), h += "data", u32(bytes);
    h.append(reinterpret_cast<const char*>(x.data()), bytes);
    djcore::write_file_atomic(p, h);
}

// Tones in three bands, noise and a slow swell, so every band and every level moves.
std::vector<float> signal(std::size_t n) {
    std::vector<float> x(n);
    // Fixed seed, so each call with the same n returns the same samples and the reference sees
    // exactly what compute reads back.
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        // Noise takes the top 24 bits of the state, giving values in [-0.5, 0.5).
        const double t = double(i) / 44100, noise = double(s >> 8) / double(1 << 24) - 0.5;
        const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.3 * t);
        // The 60 Hz and 1000 Hz tones rise and fall with the 0.3 Hz swell and the noise fills in
        // as they fade; the 9000 Hz tone stays constant.
        x[i] = float(swell * (0.4 * std::sin(2 * std::numbers::pi * 60 * t) +
                              0.2 * std::sin(2 * std::numbers::pi * 1000 * t)) +
                     0.15 * noise * (1 - swell) + 0.1 * std::sin(2 * std::numbers::pi * 9000 * t));
    }
    return x;
}

// Compares the seven byte outputs; n_samples and pwvc are checked in
// ComputeEqualsThePlainDefinition.
void expect_same(const waveform::Waveforms& a, const waveform::Waveforms& b) {
    EXPECT_EQ(a.scroll, b.scroll);
    EXPECT_EQ(a.color_scroll, b.color_scroll);
    EXPECT_EQ(a.wave400, b.wave400);
    EXPECT_EQ(a.tiny100, b.tiny100);
    EXPECT_EQ(a.color_preview, b.color_preview);
    EXPECT_EQ(a.threeband_scroll, b.threeband_scroll);
    EXPECT_EQ(a.threeband_preview, b.threeband_preview);
}

TEST(Waveform, ComputeEqualsThePlainDefinition) {
    korvel_test::TempDir dir;
    // 1200 * 613 + 7: the 1200-column preview has columns of a prime length.
    for (std::size_t n : {0, 1, 299, 399, 400, 401, 1199, 1200, 1201, 2399, 2400, 2401, 44100,
                          44101, 735607, 30 * 44100}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto x = signal(n);
        const fs::path wav = dir.path() / ("s" + std::to_string(n) + ".wav");
        write_float_wav(wav, x);
        const auto w = waveform::compute(wav);
        ASSERT_EQ(w.n_samples, n);
        EXPECT_EQ(w.scroll.size(), waveform::scroll_entries(n));
        // The pwvc triple is expected to be the same for every input, silence included.
        EXPECT_EQ(w.pwvc, (std::array<std::uint16_t, 3>{80, 100, 106}));
        expect_same(w, reference(x));
    }
}

TEST(Waveform, EdgeCases) {
    // 44100 samples: 158 entries, the lead-in silent.
    const auto one_second = waveform::compute_samples(signal(44100));
    ASSERT_EQ(one_second.scroll.size(), 158u);
    // The 882-sample lead-in fills entries 0–2 with zeros, so their heights are 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(one_second.scroll[i] & 31, 0);
    EXPECT_NE(one_second.scroll[10] & 31, 0);

    // Silence: height 0; whiteness, red, green, blue from the tables at share 0.
    const auto silent = waveform::compute_samples(std::vector<float>(5000, 0.0f));
    for (std::size_t i = 0; i < silent.scroll.size(); ++i) {
        EXPECT_EQ(std::uint8_t(silent.scroll[i]), 1 << 5);
        EXPECT_EQ(silent.color_scroll[i], 1 << 13 | 1 << 10 | 3 << 7);
    }

    // No samples: zero previews, 8 scroll entries of whiteness 1, 3-band scroll all 0.
    const auto none = waveform::compute_samples({});
    // '\x20' is whiteness 1 over height 0, and 9600 is 1<<13 | 1<<10 | 3<<7 = 8192 + 1024 + 384;
    // empty input still gives (0 + 293) / 294 + 8 = 8 entries.
    EXPECT_EQ(none.scroll, std::string(8, '\x20'));
    EXPECT_EQ(none.color_scroll, std::vector<std::uint16_t>(8, 9600));
    // 24 is 8 entries times three bands.
    EXPECT_EQ(none.threeband_scroll, std::string(24, '\0'));
    EXPECT_EQ(none.wave400, std::string(400, '\0'));
    EXPECT_EQ(none.threeband_preview, std::string(3600, '\0'));

    // A column at the 98th percentile of rms gets height 25: a steady tone with a whole number
    // of periods per column is all 25.
    std::vector<float> tone(44100 * 4);
    // Four seconds make columns of 176400 / 400 = 441 samples, exactly one period of 100 Hz, so
    // every column has the same rms and sits at the percentile.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 100 * double(i) / 44100));
    for (char b : waveform::compute_samples(tone).wave400) EXPECT_EQ(b & 31, 25);

    // Fewer than 400 samples: one-sample columns (the one-point window is [1], never NaN),
    // the rest zero.
    const auto f = waveform::compute_samples(std::vector<float>(399, 0.25f));
    for (int i = 0; i < 399; ++i) ASSERT_EQ(f.wave400[i], 25) << i;
    EXPECT_EQ(f.wave400[399], 0);
}

TEST(Waveform, CompletedTablesPassThroughTheGivenRows) {
    const auto& mid7 = threeband::_LUT7[1];
    EXPECT_EQ(mid7.x[8], 16.6);
    EXPECT_EQ(mid7.y[47], 127);
    EXPECT_EQ(threeband::_LUT6[1].y[1], 2.51);
    EXPECT_EQ(threeband::_LUT6[0].x[40], -1.15);
    // Row 4 is expected two sixths of the way between the given values -25.35 and 0.11, on the
    // straight line between them.
    EXPECT_DOUBLE_EQ(threeband::_LUT7[0].x[4], -25.35 + (0.11 + 25.35) * 2 / 6);
    // interp needs x strictly ascending, and y must rise and stay within 0..127 for the clamp and
    // the byte.
    for (const auto* set : {&threeband::_LUT7, &threeband::_LUT6})
        for (const auto& t : *set)
            for (int i = 0; i + 1 < 48; ++i) {
                EXPECT_LT(t.x[i], t.x[i + 1]);
                EXPECT_LE(t.y[i], t.y[i + 1]);
                EXPECT_GE(t.y[i], 0);
                EXPECT_LE(t.y[i + 1], 127);
            }
    // The height table's points match the hx points the reference builds.
    EXPECT_EQ(waveform::_H_X[23], 0.0);
    EXPECT_DOUBLE_EQ(waveform::_H_X[1], -60.0 + 60.0 / 23);
}

TEST(Waveform, UndecodableFileNamesFfmpegsError) {
    korvel_test::TempDir dir;
    const fs::path bad = dir.path() / "bad.mp3";
    // 5000 bytes of 'x' under an mp3 name, which ffmpeg fails to decode.
    djcore::write_file_atomic(bad, std::string(5000, 'x'));
    try {
        waveform::compute(bad);
        ADD_FAILURE() << "an undecodable file was decoded";
    } catch (const waveform::DecodeError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("bad.mp3"), std::string::npos) << what;
        EXPECT_NE(what.find("[mp3 @"), std::string::npos) << "ffmpeg's own words: " << what;
    }

    // A chatty decoder (110 kB, more than a pipe holds): its error output is drained while it
    // runs, and only its last 300 characters come back, as valid UTF-8 (the stray byte becomes
    // U+FFFD).
    const fs::path fake = dir.path() / "ffmpeg";
    // Each noise line is 11 bytes, so 10000 make the 110 kB; then one invalid byte, 297 zeros and
    // the two-byte é.
    djcore::write_file_atomic(fake,
                              "#!/bin/sh\n"
                              "i=0; while [ $i -lt 10000 ]; do printf 'noise %04d\\n' $i >&2; "
                              "i=$((i+1)); done\n"
                              "printf '\\377' >&2; printf '%0297d\\303\\251' 0 >&2; exit 3\n");
    fs::permissions(fake, fs::perms::owner_all);
    try {
        waveform::decode(bad, fake.string());
        ADD_FAILURE() << "a failing decoder was taken for a success";
    } catch (const waveform::DecodeError& e) {
        const std::string what = e.what();
        // The 300 characters are the newline, U+FFFD, 297 zeros and é, taking 1 + 3 + 297 + 2 =
        // 303 bytes.
        EXPECT_EQ(what.substr(what.size() - 303),
                  "\n\xEF\xBF\xBD" + std::string(297, '0') + "\xC3\xA9")
            << what.substr(what.size() - 320);
        // Everything before the last noise line's newline is dropped.
        EXPECT_EQ(what.find("noise"), std::string::npos);
    }
}

TEST(Waveform, ThreadsGiveTheSameBytes) {
    const auto x = signal(44100 * 5 + 17);
    const auto one = waveform::compute_samples(x);
    std::vector<waveform::Waveforms> out(4);
    std::vector<std::thread> threads;
    // Four threads compute from the same input at once, each into its own slot, and each result
    // must match the single-threaded one byte for byte.
    for (auto& o : out) threads.emplace_back([&] { o = waveform::compute_samples(x); });
    for (auto& t : threads) t.join();
    for (const auto& o : out) expect_same(o, one);
}

}  // namespace
