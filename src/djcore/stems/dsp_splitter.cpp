/*
 * Splits interleaved stereo audio into drums, bass, other and vocals by masking a short-time
 * Fourier transform and adding the masked frames back. Splitter::run reads the source one block of
 * 256 frames at a time, plus an 8-frame margin on each side so that the median filters in block()
 * can see neighbouring frames. block() computes both channels' spectra and one shared magnitude,
 * then builds four masks per bin; synthesise() overlap-adds each masked frame into per-stem
 * accumulators. flush() hands on the samples that no later frame can touch, so output follows
 * input in order while only one block's input, spectra and sums are held.
 */
#include "djcore/stems/dsp_splitter.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "djcore/analyze/fft.hpp"

namespace djcore::stems {

namespace {

constexpr int N = 4096;     // frame length
constexpr int HOP = N / 4;  // a periodic Hann window squared sums to 1.5 at this hop
constexpr int BINS = N / 2 + 1;
constexpr int MEDIAN = 17;  // frames (harmonic) and bins (percussive) of the median filters
// Frames (or bins) on each side of the centre of a median window: 8 for the 17-wide window.
constexpr int MARGIN = MEDIAN / 2;
constexpr int BLOCK = 256;  // frames whose spectrum is held at once
constexpr double WINDOW_SUM = 1.5;

using Cx = std::complex<double>;

// The two transforms, planned once for the whole process.
struct Plans {
    fftw_plan forward;
    fftw_plan inverse;
};

// Plans are made once, under the shared planner mutex, because FFTW's planner must not run on two
// threads at once. The arrays serve only the planning and are freed; later the plans run on other
// buffers through fftw_execute_dft_r2c/c2r.
const Plans& plans() {
    static const Plans p = [] {
        std::lock_guard lock(analyze::planner_mutex());
        double* re = fftw_alloc_real(N);
        fftw_complex* cx = fftw_alloc_complex(BINS);
        Plans made{fftw_plan_dft_r2c_1d(N, re, cx, FFTW_ESTIMATE),
                   fftw_plan_dft_c2r_1d(N, cx, re, FFTW_ESTIMATE)};
        fftw_free(re);
        fftw_free(cx);
        return made;
    }();
    return p;
}

// Periodic Hann window (it divides by N, not N-1), used both to analyse and to resynthesise each
// frame.
const std::vector<double>& window() {
    static const std::vector<double> w = [] {
        std::vector<double> v(N);
        for (int i = 0; i < N; ++i) v[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / N);
        return v;
    }();
    return w;
}

// Buffers FFTW may run its plans on (aligned as the planner's own were).
struct Buffers {
    double* re = fftw_alloc_real(N);
    fftw_complex* cx = fftw_alloc_complex(BINS);
    ~Buffers() {
        fftw_free(re);
        fftw_free(cx);
    }
};

// Median by partial sort, so v is reordered. For an even count it returns the upper of the two
// middle values, e.g. {1,2,3,4} gives 3. v must not be empty.
float median_of(std::vector<float>& v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Weight rising linearly from 0 at `a` to 1 at `b` (a < b).
double ramp(double f, double a, double b) {
    return std::clamp((f - a) / (b - a), 0.0, 1.0);
}

struct BandWeights {
    std::vector<double> bass, voice;
};

// Bin j sits at j·rate/N Hz; at rate 44100, bin 10 is about 107.7 Hz and gets bass weight 1 -
// 7.7/40 ≈ 0.81. Bass reaches 0 at 140 Hz, where the voice band starts rising, so no bin has both
// weights above 0. That keeps bass + voice at most 1 and the other mask non-negative.
BandWeights band_weights(int rate) {
    BandWeights w{std::vector<double>(BINS), std::vector<double>(BINS)};
    for (int j = 0; j < BINS; ++j) {
        const double f = double(j) * rate / N;
        w.bass[j] = 1.0 - ramp(f, 100, 140);
        w.voice[j] = ramp(f, 140, 200) * (1.0 - ramp(f, 6000, 8000));
    }
    return w;
}

class Splitter {
  public:
    // Each accumulator holds N + BLOCK·HOP stereo samples, enough for everything one block adds
    // past done_: frames b0 to b0+255 reach 255·HOP + N samples beyond start_of(b0).
    Splitter(const sampler::SampleSource& source, int rate, const StemBlockFn& emit)
        : source_(source), emit_(emit), bands_(band_weights(rate)) {
        for (auto& s : acc_) s.assign(2 * static_cast<std::size_t>(N + BLOCK * HOP), 0.0f);
    }

    void run() {
        // Each pass reads enough input for frame b1+MARGIN-1, the last one the block's time
        // medians look at. It then fixes the frame count, drops input no remaining frame needs,
        // and processes frames [b0, b1).
        for (long b0 = 0;; b0 += BLOCK) {
            const long b1 = b0 + BLOCK;
            read_through(start_of(b1 + MARGIN - 1) + N);
            // Until the input ends there are more frames than this block looks at.
            count_ = ended_ ? static_cast<long>((frames_ + N - HOP + HOP - 1) / HOP) : b1 + MARGIN;
            // Once the input has ended, count_ is the number of frames holding any audio,
            // ceil((frames_ + N - HOP) / HOP). For example, 1000 samples give
            // (1000+3072+1023)/1024 = 4 frames, the last one starting at sample 0. Empty input
            // stops here with nothing emitted.
            if (frames_ == 0 || b0 >= count_) break;
            // The earliest frame this block reads is b0 - MARGIN, so input before that frame's
            // first sample is dropped; a negative start drops nothing.
            drop_before(start_of(std::max<long>(0, b0 - MARGIN)));
            block(b0, std::min(b1, count_));
        }
        // Emits whatever the last block left, up to the final input sample.
        flush(frames_);
    }

  private:
    // First input sample of frame k; the first frame ends one hop into the audio, so every
    // sample is covered by four frames.
    static long start_of(long k) { return k * HOP - (N - HOP); }

    // Reads input until `frames` frames have come in or it ends.
    void read_through(long frames) {
        // Each round asks for exactly the missing stereo samples. A short read (fewer floats than
        // asked) marks the end, and got/2 counts stereo samples.
        while (!ended_ && frames_ < frames) {
            const std::size_t at = win_.size();
            const std::size_t asked = 2 * std::size_t(frames - frames_);
            win_.resize(at + asked);
            const std::size_t got = source_(std::span(win_).subspan(at));
            win_.resize(at + got);
            frames_ += static_cast<long>(got / 2);
            ended_ = got < asked;
        }
    }

    // Forgets the input before frame `t`, which no later spectrum reads.
    void drop_before(long t) {
        // win_from_ is a stereo-sample index into the input. A t at or before it drops nothing;
        // otherwise 2 floats per sample are erased from the front.
        if (t <= win_from_) return;
        const auto n = std::ptrdiff_t(2 * (t - win_from_));
        win_.erase(win_.begin(), win_.begin() + std::min<std::ptrdiff_t>(n, win_.size()));
        win_from_ = t;
    }

    void spectrum(long k, int ch, std::vector<Cx>& out) {
        const auto& w = window();
        // Samples outside [0, frames_) read as zero, so frames hanging over the start or past the
        // end are zero-padded.
        const long s = start_of(k);
        for (int i = 0; i < N; ++i) {
            const long t = s + i;
            buf_.re[i] =
                (t >= 0 && t < frames_) ? w[i] * win_[2 * std::size_t(t - win_from_) + ch] : 0.0;
        }
        fftw_execute_dft_r2c(plans().forward, buf_.re, buf_.cx);
        out.resize(BINS);
        // The r2c result has BINS = N/2+1 bins; it is copied out because the next transform reuses
        // buf_.
        for (int j = 0; j < BINS; ++j) out[j] = {buf_.cx[j][0], buf_.cx[j][1]};
    }

    void block(long b0, long b1) {
        // Spectra are held for the block plus MARGIN frames on each side, clamped to [0, count_);
        // the neighbouring block computes its margin frames again.
        const long f0 = std::max<long>(0, b0 - MARGIN);
        const long f1 = std::min<long>(count_, b1 + MARGIN);
        const long held = f1 - f0;
        spec_[0].resize(held);
        spec_[1].resize(held);
        mag_.assign(static_cast<std::size_t>(held) * BINS, 0.0f);
        for (long k = f0; k < f1; ++k) {
            auto& l = spec_[0][k - f0];
            auto& r = spec_[1][k - f0];
            spectrum(k, 0, l);
            spectrum(k, 1, r);
            for (int j = 0; j < BINS; ++j) {
                // Both channels share one magnitude per frame and bin, the RMS of their
                // magnitudes, so both get the same harmonic/percussive split.
                mag_[std::size_t(k - f0) * BINS + j] =
                    float(std::sqrt(0.5 * (std::norm(l[j]) + std::norm(r[j]))));
            }
        }
        std::vector<float> scratch;
        std::array<std::vector<double>, 4> masks;
        for (auto& m : masks) m.resize(BINS);
        for (long k = b0; k < b1; ++k) {
            const std::size_t row = std::size_t(k - f0);
            for (int j = 0; j < BINS; ++j) {
                scratch.clear();
                // Time median over up to 17 frames around k; near the edges of the held range the
                // window is shorter.
                for (long t = std::max(f0, k - MARGIN); t < std::min(f1, k + MARGIN + 1); ++t) {
                    scratch.push_back(mag_[std::size_t(t - f0) * BINS + j]);
                }
                const double harm = median_of(scratch);
                scratch.clear();
                // Frequency median over up to 17 neighbouring bins of the same frame, fewer near
                // bin 0 and the top bin.
                for (int i = std::max(0, j - MARGIN); i < std::min(BINS, j + MARGIN + 1); ++i) {
                    scratch.push_back(mag_[row * BINS + i]);
                }
                const double perc = median_of(scratch);
                const double h2 = harm * harm;
                const double p2 = perc * perc;
                // Soft mask from squared medians: harm 3 and perc 1 give 9/10 = 0.9 harmonic and
                // 0.1 drums. A bin where both medians are 0 is split evenly.
                const double mh = h2 + p2 > 0 ? h2 / (h2 + p2) : 0.5;
                const Cx l = spec_[0][row][j];
                const Cx r = spec_[1][row][j];
                const double power = std::norm(l) + std::norm(r);
                // 1 for the same sound in both channels, 0 for one side only or out of phase.
                const double centre =
                    power > 0 ? std::clamp(2 * (l * std::conj(r)).real() / power, 0.0, 1.0) : 0.0;
                // Bass and vocals take their shares of the harmonic part. Because centre is
                // squared, a correlation of 0.5 keeps only a quarter for vocals. Other gets the
                // rest, so the four masks sum to 1.
                const double bass = mh * bands_.bass[j];
                const double vocals = mh * bands_.voice[j] * centre * centre;
                // Mask order follows the stem order: drums, bass, other, vocals.
                masks[0][j] = 1.0 - mh;
                masks[1][j] = bass;
                masks[3][j] = vocals;
                masks[2][j] = mh - bass - vocals;
            }
            synthesise(k, row, masks);
        }
        // Frame b1 starts at start_of(b1), so no later frame adds to the samples before it; those
        // samples are final.
        flush(std::min(frames_, start_of(b1)));
    }

    // Adds the masked frame back into the four stems.
    void synthesise(long k, std::size_t row, const std::array<std::vector<double>, 4>& masks) {
        const auto& w = window();
        // FFTW's inverse is unnormalised (N times too large), and each sample receives window²
        // from four frames, which sums to WINDOW_SUM; hence the factor 1/(N·1.5).
        const double scale = 1.0 / (N * WINDOW_SUM);
        for (int stem = 0; stem < 4; ++stem) {
            for (int ch = 0; ch < 2; ++ch) {
                const auto& x = spec_[ch][row];
                for (int j = 0; j < BINS; ++j) {
                    const Cx v = x[j] * masks[stem][j];
                    buf_.cx[j][0] = v.real();
                    buf_.cx[j][1] = v.imag();
                }
                fftw_execute_dft_c2r(plans().inverse, buf_.cx, buf_.re);
                const long s = start_of(k);
                for (int i = 0; i < N; ++i) {
                    const long t = s + i;
                    // Samples already emitted (before done_, such as the negative times of the
                    // first frames) and samples past the input's end are skipped; acc_ is indexed
                    // from done_.
                    if (t < done_ || t >= frames_) continue;
                    acc_[stem][2 * std::size_t(t - done_) + ch] += float(buf_.re[i] * w[i] * scale);
                }
            }
        }
    }

    // Hands on every sample before `upto`, which no later frame touches.
    void flush(long upto) {
        // Emits 2·(upto - done_) floats per stem, then shifts each accumulator down by as much and
        // zeros the freed tail, so index 0 always stands for sample done_.
        if (upto <= done_) return;
        const std::size_t n = 2 * std::size_t(upto - done_);
        std::array<std::span<const float>, 4> piece;
        for (int s = 0; s < 4; ++s) piece[s] = std::span<const float>(acc_[s].data(), n);
        emit_(piece);
        for (auto& a : acc_) {
            std::move(a.begin() + std::ptrdiff_t(n), a.end(), a.begin());
            std::fill(a.end() - std::ptrdiff_t(n), a.end(), 0.0f);
        }
        done_ = upto;
    }

    // Held by reference: the Splitter must not outlive the source and callback it was built with.
    const sampler::SampleSource& source_;
    const StemBlockFn& emit_;
    BandWeights bands_;
    // The input from frame win_from_ on; frames_ have been read so far.
    std::vector<float> win_;
    long win_from_ = 0;
    long frames_ = 0;
    bool ended_ = false;
    // count_ is the number of frames to process as far as is known so far; done_ is the number of
    // stereo samples already emitted.
    long count_ = 0;
    long done_ = 0;
    Buffers buf_;
    // Spectra per channel, per held frame (row = frame - f0), per bin.
    std::array<std::vector<std::vector<Cx>>, 2> spec_;
    // Row-major magnitudes, held × BINS.
    std::vector<float> mag_;
    // Overlap-add sums per stem, interleaved stereo, starting at sample done_.
    std::array<std::vector<float>, 4> acc_;
};

}  // namespace

// Runs one Splitter over the whole source; the callback receives pieces as blocks complete.
void split_dsp(const sampler::SampleSource& stereo, int rate, const StemBlockFn& emit) {
    Splitter(stereo, rate, emit).run();
}

// Wraps the in-memory buffer as a source; the temporary lives until the call returns.
void split_dsp(std::span<const float> stereo, int rate, const StemBlockFn& emit) {
    split_dsp(sampler::span_source(stereo), rate, emit);
}

}  // namespace djcore::stems
