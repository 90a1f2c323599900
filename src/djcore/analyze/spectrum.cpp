#include "djcore/analyze/spectrum.hpp"

#include "djcore/analyze/fft.hpp"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace djcore::analyze {

std::vector<double> hann(std::size_t n) {
    std::vector<double> w(n, 1.0);
    if (n < 2) return w;
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                    static_cast<double>(n - 1));
    }
    return w;
}

Spectrum::Spectrum(std::size_t frame_size) : n_(frame_size), window_(hann(frame_size)) {
    std::lock_guard lock(planner_mutex());
    in_ = fftw_alloc_real(n_);
    out_ = fftw_alloc_complex(n_ / 2 + 1);
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n_), in_, static_cast<fftw_complex*>(out_),
                                 FFTW_ESTIMATE);
}

Spectrum::~Spectrum() {
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
}

void Spectrum::magnitudes(const float* frame, std::vector<double>& out) {
    for (std::size_t i = 0; i < n_; ++i) in_[i] = static_cast<double>(frame[i]) * window_[i];
    fftw_execute(plan_);
    const auto* c = static_cast<const fftw_complex*>(out_);
    out.resize(bins());
    // std::hypot guards against overflow we cannot have here, at several times the cost.
    for (std::size_t k = 0; k < bins(); ++k)
        out[k] = std::sqrt(c[k][0] * c[k][0] + c[k][1] * c[k][1]);
}

std::vector<double> autocorrelation_sums(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n == 0) return {};
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    double* buf = nullptr;
    fftw_complex* freq = nullptr;
    fftw_plan forward = nullptr;
    fftw_plan backward = nullptr;
    {
        std::lock_guard lock(planner_mutex());
        buf = fftw_alloc_real(size);
        freq = fftw_alloc_complex(size / 2 + 1);
        forward = fftw_plan_dft_r2c_1d(static_cast<int>(size), buf, freq, FFTW_ESTIMATE);
        backward = fftw_plan_dft_c2r_1d(static_cast<int>(size), freq, buf, FFTW_ESTIMATE);
    }
    for (std::size_t i = 0; i < size; ++i) buf[i] = i < n ? x[i] : 0.0;
    fftw_execute(forward);
    for (std::size_t k = 0; k < size / 2 + 1; ++k) {
        freq[k][0] = freq[k][0] * freq[k][0] + freq[k][1] * freq[k][1];
        freq[k][1] = 0.0;
    }
    fftw_execute(backward);
    std::vector<double> r(n);
    for (std::size_t k = 0; k < n; ++k) r[k] = buf[k] / static_cast<double>(size);
    {
        std::lock_guard lock(planner_mutex());
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(buf);
        fftw_free(freq);
    }
    return r;
}

std::string fft_library_version() {
    return fftw_version;
}

}  // namespace djcore::analyze
