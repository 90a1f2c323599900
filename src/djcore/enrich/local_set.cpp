#include "djcore/enrich/local_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "djcore/common/unicode.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::enrich {

namespace fs = std::filesystem;

namespace {

std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string strip_quotes(std::string s, char q) {
    if (s.size() >= 2 && s.front() == q && s.back() == q) s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

std::vector<fs::path> local_inputs(const std::string& text) {
    std::vector<fs::path> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string s = strip_quotes(strip_quotes(utrim(line), '"'), '\'');
        if (s.rfind("file://", 0) == 0) {
            std::string rest = s.substr(7);
            const auto slash = rest.find('/');  // "file://host/path": the host part goes
            s = percent_decode(slash == std::string::npos ? rest : rest.substr(slash));
        }
        if (!s.empty() && s[0] == '~') s = platform::folders().home.string() + s.substr(1);
        if (s.empty()) continue;
        std::error_code ec;
        const fs::path p(s);
        if (fs::is_directory(p, ec) ||
            (fs::is_regular_file(p, ec) && tools::has_audio_ext_any_case(p.filename().string())))
            out.push_back(p);
    }
    return out;
}

std::vector<fs::path> collect_local_audio(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& f) {
        std::error_code ec;
        const fs::path real = fs::canonical(f, ec);
        if (seen.insert(ec ? f : real).second) out.push_back(f);
    };
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(p, ec)) {
                std::error_code t;
                if (e.is_regular_file(t) &&
                    tools::has_audio_ext_any_case(e.path().filename().string()) &&
                    e.path().filename().string()[0] != '.') {
                    files.push_back(e.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files) add(f);
        } else if (fs::is_regular_file(p, ec)) {
            add(p);
        }
    }
    return out;
}

std::pair<int, int> stage_local_set(const std::vector<fs::path>& paths, const fs::path& set_dir,
                                    const LogFn& log, const ProgressFn& progress) {
    const auto files = collect_local_audio(paths);
    fs::create_directories(set_dir);
    const fs::path real_set = fs::canonical(set_dir);
    int copied = 0;
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        const fs::path& f = files[static_cast<std::size_t>(i)];
        std::error_code ec;
        if (fs::canonical(f, ec).parent_path() != real_set) {
            const fs::path target = set_dir / f.filename();
            if (!(fs::exists(target, ec) && fs::file_size(target, ec) == fs::file_size(f))) {
                // Copy errors end the flow: a half-staged set must not look complete.
                fs::copy_file(f, target, fs::copy_options::overwrite_existing);
                fs::last_write_time(target, fs::last_write_time(f));
                ++copied;
            }
        }
        if (progress) progress(i + 1, n);
    }
    const int in_set = static_cast<int>(tools::_audio_files(set_dir).size());
    log(fmt::format("{} file(s) in the set folder ({} copied): {}", in_set, copied,
                    set_dir.string()));
    return {in_set, copied};
}

}  // namespace djcore::enrich
