#include "djcore/analyze/spectrum.hpp"

#include "djcore/analyze/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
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

namespace {

// The compiler's cheapest vectorizer (the one of -O2) takes only loops whose count is a known
// multiple of the vector width, so the per-sample and per-bin loops run in blocks of a fixed
// count with a plain tail. Restrict-qualified, so no run-time overlap check is needed either.
// Each element still sees the same operations in the same order: the results do not change.
constexpr std::size_t BLOCK = 8;

void apply_window(const float* __restrict frame, const double* __restrict window,
                  double* __restrict out, std::size_t n) {
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        for (std::size_t j = 0; j < BLOCK; ++j)
            out[i + j] = static_cast<double>(frame[i + j]) * window[i + j];
    }
    for (; i < n; ++i) out[i] = static_cast<double>(frame[i]) * window[i];
}

// std::hypot guards against overflow we cannot have here, at several times the cost.
void absolute_values(const fftw_complex* __restrict c, double* __restrict out, std::size_t n) {
    std::size_t k = 0;
    for (; k + BLOCK <= n; k += BLOCK) {
        for (std::size_t j = 0; j < BLOCK; ++j) {
            const double re = c[k + j][0];
            const double im = c[k + j][1];
            out[k + j] = std::sqrt(re * re + im * im);
        }
    }
    for (; k < n; ++k) out[k] = std::sqrt(c[k][0] * c[k][0] + c[k][1] * c[k][1]);
}

}  // namespace

void Spectrum::magnitudes(const float* frame, std::vector<double>& out) {
    magnitudes(frame, out, bins());
}

void Spectrum::magnitudes(const float* frame, std::vector<double>& out, std::size_t count) {
    count = std::min(count, bins());
    apply_window(frame, window_.data(), in_, n_);
    fftw_execute(plan_);
    out.resize(count);
    absolute_values(static_cast<const fftw_complex*>(out_), out.data(), count);
}

namespace {

struct CorrelationPlans {
    fftw_plan forward = nullptr;
    fftw_plan backward = nullptr;
};

// The plans of one transform size, made once and kept: planning cost twice the two transforms,
// and the size (a power of two) recurs for every track of a common length. They only ever run
// through FFTW's new-array calls, on buffers of the caller, which several threads may do at once.
const CorrelationPlans& correlation_plans(std::size_t size) {
    static std::mutex cache_mutex;
    // Never destroyed: the plans live as long as the process (no plan is destroyed twice, and a
    // leak checker still sees them held).
    static auto& cache = *new std::map<std::size_t, CorrelationPlans>;
    std::lock_guard cache_lock(cache_mutex);
    if (const auto it = cache.find(size); it != cache.end()) return it->second;
    std::lock_guard lock(planner_mutex());
    // Planned on scratch arrays of FFTW's own alignment, which the callers' arrays share.
    double* buf = fftw_alloc_real(size);
    fftw_complex* freq = fftw_alloc_complex(size / 2 + 1);
    CorrelationPlans plans;
    plans.forward = fftw_plan_dft_r2c_1d(static_cast<int>(size), buf, freq, FFTW_ESTIMATE);
    plans.backward = fftw_plan_dft_c2r_1d(static_cast<int>(size), freq, buf, FFTW_ESTIMATE);
    fftw_free(buf);
    fftw_free(freq);
    return cache.emplace(size, plans).first->second;
}

}  // namespace

std::vector<double> autocorrelation_sums(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n == 0) return {};
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    const CorrelationPlans& plans = correlation_plans(size);
    double* buf = nullptr;
    fftw_complex* freq = nullptr;
    {
        std::lock_guard lock(planner_mutex());
        buf = fftw_alloc_real(size);
        freq = fftw_alloc_complex(size / 2 + 1);
    }
    for (std::size_t i = 0; i < size; ++i) buf[i] = i < n ? x[i] : 0.0;
    fftw_execute_dft_r2c(plans.forward, buf, freq);
    for (std::size_t k = 0; k < size / 2 + 1; ++k) {
        freq[k][0] = freq[k][0] * freq[k][0] + freq[k][1] * freq[k][1];
        freq[k][1] = 0.0;
    }
    fftw_execute_dft_c2r(plans.backward, freq, buf);
    std::vector<double> r(n);
    for (std::size_t k = 0; k < n; ++k) r[k] = buf[k] / static_cast<double>(size);
    {
        std::lock_guard lock(planner_mutex());
        fftw_free(buf);
        fftw_free(freq);
    }
    return r;
}

std::string fft_library_version() {
    return fftw_version;
}

}  // namespace djcore::analyze
