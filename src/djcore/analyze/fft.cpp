#include "djcore/analyze/fft.hpp"

#include <fftw3.h>

#include <list>
#include <utility>

namespace djcore::analyze {

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

struct RealFft::Plan {
    fftw_plan plan = nullptr;
    ~Plan() {
        std::lock_guard lock(planner_mutex());
        fftw_destroy_plan(plan);
    }
};

namespace {

// The most recently used plans by length. An evicted plan lives on while a RealFft holds it.
constexpr std::size_t CACHED_PLANS = 32;

std::shared_ptr<const RealFft::Plan> plan_for(std::size_t n) {
    static std::mutex cache_mutex;
    static std::list<std::pair<std::size_t, std::shared_ptr<const RealFft::Plan>>> cache;
    std::shared_ptr<const RealFft::Plan> evicted;  // destroyed after cache_mutex is released
    std::lock_guard cache_lock(cache_mutex);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == n) {
            cache.splice(cache.begin(), cache, it);
            return cache.front().second;
        }
    }
    auto plan = std::make_shared<RealFft::Plan>();
    {
        std::lock_guard lock(planner_mutex());
        // Planned on scratch arrays of FFTW's own alignment; callers run it on theirs, which
        // fftw_alloc aligns the same way.
        double* in = fftw_alloc_real(n);
        fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
        plan->plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
        fftw_free(in);
        fftw_free(out);
    }
    cache.emplace_front(n, plan);
    if (cache.size() > CACHED_PLANS) {
        evicted = std::move(cache.back().second);
        cache.pop_back();
    }
    return plan;
}

}  // namespace

RealFft::RealFft(std::size_t n) : n_(n), plan_(plan_for(n)) {
    std::lock_guard lock(planner_mutex());
    in_ = fftw_alloc_real(n_);
    out_ = fftw_alloc_complex(bins());
    power_ = fftw_alloc_real(bins());
}

RealFft::~RealFft() {
    std::lock_guard lock(planner_mutex());
    fftw_free(in_);
    fftw_free(out_);
    fftw_free(power_);
}

namespace {

// Blocks of a fixed count, so the -O2 vectorizer (which refuses a count known only at run
// time) takes the loop; restrict-qualified, so it needs no overlap check.
void squared_norms(const fftw_complex* __restrict c, double* __restrict out, std::size_t n) {
    constexpr std::size_t NORM_BLOCK = 8;
    std::size_t j = 0;
    for (; j + NORM_BLOCK <= n; j += NORM_BLOCK) {
        for (std::size_t i = 0; i < NORM_BLOCK; ++i)
            out[j + i] = c[j + i][0] * c[j + i][0] + c[j + i][1] * c[j + i][1];
    }
    for (; j < n; ++j) out[j] = c[j][0] * c[j][0] + c[j][1] * c[j][1];
}

}  // namespace

const double* RealFft::power() {
    auto* c = static_cast<fftw_complex*>(out_);
    fftw_execute_dft_r2c(plan_->plan, in_, c);
    squared_norms(c, power_, bins());
    return power_;
}

}  // namespace djcore::analyze
