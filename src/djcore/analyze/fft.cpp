#include "djcore/analyze/fft.hpp"

#include <fftw3.h>

namespace djcore::analyze {

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

RealFft::RealFft(std::size_t n) : n_(n) {
    std::lock_guard lock(planner_mutex());
    in_ = fftw_alloc_real(n_);
    out_ = fftw_alloc_complex(bins());
    power_ = fftw_alloc_real(bins());
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n_), in_, static_cast<fftw_complex*>(out_),
                                 FFTW_ESTIMATE);
}

RealFft::~RealFft() {
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
    fftw_free(power_);
}

const double* RealFft::power() {
    auto* c = static_cast<fftw_complex*>(out_);
    fftw_execute_dft_r2c(plan_, in_, c);
    for (std::size_t j = 0; j < bins(); ++j) power_[j] = c[j][0] * c[j][0] + c[j][1] * c[j][1];
    return power_;
}

}  // namespace djcore::analyze
