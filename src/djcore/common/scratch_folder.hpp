#pragma once
// A fresh folder of our own under the system's temporary folder, removed with everything in it
// when the owner goes (also when a step throws half-way).

#include <filesystem>
#include <string>

namespace djcore {

class ScratchFolder {
  public:
    // "<prefix>XXXXXX" made unique by the system. Throws std::runtime_error with `failure`
    // when it cannot be made.
    ScratchFolder(const std::string& prefix, const std::string& failure);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace djcore
