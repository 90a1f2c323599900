#include "djcore/input/local_inputs.hpp"

#include <cctype>
#include <sstream>

#include "djcore/common/unicode.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::input {

namespace fs = std::filesystem;

namespace {

std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a % followed by two hex digits is decoded; a trailing "%4" or a "%zz" stays as
        // written.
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
        if (s.empty()) continue;
        std::error_code ec;
        const fs::path p = platform::expand_home(s);
        if (fs::is_directory(p, ec) ||
            (fs::is_regular_file(p, ec) && tools::has_audio_ext_any_case(p.filename().string())))
            out.push_back(p);
    }
    return out;
}

}  // namespace djcore::input
