#pragma once
// Magnitude spectra of Hann-windowed frames on FFTW. Plans are made once per frame size and
// shared; each Spectrum owns its aligned buffers, so threads never share scratch memory.

#include <cstddef>
#include <string>
#include <vector>

struct fftw_plan_s;

namespace djcore::analyze {

// The symmetric Hann window of n points: 0 at both ends.
std::vector<double> hann(std::size_t n);

class Spectrum {
  public:
    explicit Spectrum(std::size_t frame_size);
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    std::size_t bins() const { return n_ / 2 + 1; }
    // |FFT(frame · window)| for `frame` of frame_size samples, into `out` (bins() values).
    void magnitudes(const float* frame, std::vector<double>& out);
    // The same for the lowest `count` bins only (at most bins()): a detector that reads only
    // the lower frequencies skips the rest. Bin for bin the values are those of the full call.
    void magnitudes(const float* frame, std::vector<double>& out, std::size_t count);

  private:
    std::size_t n_;
    std::vector<double> window_;
    double* in_;
    void* out_;  // fftw_complex*
    fftw_plan_s* plan_;
};

// Autocorrelation r[k] = Σ x[t]·x[t+k] for k = 0..n-1 (sums, not yet divided), via FFT.
std::vector<double> autocorrelation_sums(const std::vector<double>& x);

// The FFT library's own name and version, for the self-test report.
std::string fft_library_version();

}  // namespace djcore::analyze
