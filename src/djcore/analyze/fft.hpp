#pragma once
// The engine's one gate to FFTW's planner, and a real-input transform of any length (no
// padding: padding would move the bins). FFTW's planner is not thread-safe: every plan of the
// engine is made and destroyed under planner_mutex(). Plans are shared between threads through
// a small cache (a track's preview lengths recur across its framings and across workers) and
// only ever run through FFTW's new-array call on buffers the calling RealFft owns.

#include <cstddef>
#include <memory>
#include <mutex>

struct fftw_plan_s;

namespace djcore::analyze {

std::mutex& planner_mutex();

class RealFft {
  public:
    explicit RealFft(std::size_t n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const { return n_; }
    std::size_t bins() const { return n_ / 2 + 1; }
    // Fill input()[0..n) and call power(): |X_j|^2 for j < bins(), unnormalised.
    double* input() { return in_; }
    const double* power();

    struct Plan;

  private:
    std::size_t n_;
    double* in_;
    void* out_;  // fftw_complex*
    double* power_;
    std::shared_ptr<const Plan> plan_;
};

}  // namespace djcore::analyze
