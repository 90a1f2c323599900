#pragma once
// The engine's one gate to FFTW's planner, and a real-input transform of any length (no
// padding: padding would move the bins). FFTW's planner is not thread-safe; every plan of the
// engine is made and destroyed under planner_mutex(). Each RealFft owns its plan and buffers,
// so threads never share scratch memory.

#include <cstddef>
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

  private:
    std::size_t n_;
    double* in_;
    void* out_;  // fftw_complex*
    double* power_;
    fftw_plan_s* plan_;
};

}  // namespace djcore::analyze
