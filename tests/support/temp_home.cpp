/*
 * TempDir makes a unique folder with mkdtemp and removes it on destruction. ScopedEnv saves a
 * variable's old value and restores it, or unsets the variable if it had none. TempHomeTest
 * combines them. home_ is declared before env_home_, so the folder exists when HOME points at it.
 * Members are destroyed in reverse, so the variables are restored before the folder goes. The file
 * helpers and the ffmpeg tone makers throw on failure.
 */
#include "support/temp_home.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "djcore/net/http.hpp"
#include "djcore/process/process.hpp"

namespace korvel_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable buffer.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code form keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // old_ stays empty when the variable was unset, so the destructor unsets it instead of setting
    // it to an empty value.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

TempHomeTest::TempHomeTest()
    : env_home_("HOME", home_.path().string()),
      env_xdg_("XDG_DATA_HOME", std::nullopt),
      env_strict_("KORVEL_HOST_MAP_STRICT", "1"),
      env_pip_index_("PIP_INDEX_URL", "http://127.0.0.1:9/simple/"),
      env_pip_retries_("PIP_RETRIES", "0"),
      env_pip_version_check_("PIP_DISABLE_PIP_VERSION_CHECK", "1") {
    // The environment variable covers the programs a test starts; this call applies the strict
    // empty host map to this process.
    djcore::net::set_host_map({}, true);
}

void write_text(const fs::path& path, const std::string& text, bool executable) {
    // Folders are created only when the path has a parent; a bare file name is written in the
    // working directory.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    {
        // trunc replaces any old content. The inner scope closes the stream before permissions
        // change.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // replace sets exactly 0755, whatever the umask gave.
    if (executable) fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

void write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body + "\n", true);
}

void make_tone(const fs::path& path, double seconds, int rate) {
    // -nostdin keeps ffmpeg off the terminal and -y overwrites. The lavfi sine source makes a 440
    // Hz tone, and std::to_string turns a 1.0 s duration into "1.000000".
    const auto r =
        djcore::process::_run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                   ":duration=" + std::to_string(seconds),
                               path.string()});
    if (r.returncode != 0)
        throw std::runtime_error("ffmpeg could not make " + path.string() + ": " + r.err);
}

void make_tagged_tone(const fs::path& path, const std::string& artist, const std::string& title,
                      double seconds) {
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-y",
        "-v",     "error",    "-f",
        "lavfi",  "-i",       "sine=duration=" + std::to_string(seconds)};
    // An empty artist adds no tag, but the title tag is always written.
    if (!artist.empty()) args.insert(args.end(), {"-metadata", "artist=" + artist});
    args.insert(args.end(), {"-metadata", "title=" + title, path.string()});
    const auto r = djcore::process::_run(args);
    if (r.returncode != 0)
        throw std::runtime_error("ffmpeg could not make " + path.string() + ": " + r.err);
}

}  // namespace korvel_test
