#pragma once
// Every test that touches the application's folders runs in a temporary HOME, so the real
// user's files are never read or written.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel_test {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Test base: HOME is a temporary folder and XDG_DATA_HOME is unset.
class TempHomeTest : public ::testing::Test {
  protected:
    TempHomeTest();
    const std::filesystem::path& home() const { return home_.path(); }

  private:
    TempDir home_;
    ScopedEnv env_home_;
    ScopedEnv env_xdg_;
    // Nothing a test runs may leave the machine: only loopback and mapped hosts are reached,
    // also by the programs it starts.
    ScopedEnv env_strict_;
    // pip does not know the host map: it gets a package index on loopback where nothing
    // listens, and gives up at once. A test that installs something serves its own index.
    ScopedEnv env_pip_index_;
    ScopedEnv env_pip_retries_;
    ScopedEnv env_pip_version_check_;
};

// Writes `text` to `path` (creating folders); with `executable` it gets mode 0755.
void write_text(const std::filesystem::path& path, const std::string& text,
                bool executable = false);
std::string read_text(const std::filesystem::path& path);

// A /bin/sh script at `path` with `body` after the shebang line.
void write_script(const std::filesystem::path& path, const std::string& body);

// Makes a short test tone with ffmpeg (any extension ffmpeg can write).
void make_tone(const std::filesystem::path& path, double seconds = 1.0, int rate = 44100);
// The same tone with artist and title tags (an empty artist is left out).
void make_tagged_tone(const std::filesystem::path& path, const std::string& artist,
                      const std::string& title, double seconds = 0.5);

}  // namespace korvel_test
