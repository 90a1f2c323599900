#pragma once
// Keeps the computer from idle sleep while long work (stem separation) runs.

#include <memory>

namespace djcore::process {
class ChildProcess;
}

namespace djcore::tools {

// While an instance lives, the platform's keep-awake program runs; it is terminated when the
// scope ends. When no such program can be started the guard does nothing.
class KeepAwake {
  public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    bool active() const { return child_ != nullptr; }

  private:
    std::unique_ptr<process::ChildProcess> child_;
};

[[nodiscard]] inline std::unique_ptr<KeepAwake> keep_awake() {
    return std::make_unique<KeepAwake>();
}

}  // namespace djcore::tools
