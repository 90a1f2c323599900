#include "korvel/selftest.hpp"

#include <fftw3.h>

#include <exception>
#include <string>

#include "djcore/tools/process.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/constants.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

const char* ok_or_missing(bool ok) { return ok ? "OK" : "MISSING"; }

}  // namespace

int selftest(std::ostream& out) {
    try {
        out << APP_NAME << " v" << VERSION << "\n";
        out << "core.FFMPEG = " << djcore::tools::FFMPEG() << "\n";
        const auto ff = djcore::tools::_run({djcore::tools::FFMPEG(), "-version"});
        out << "ffmpeg : " << first_line(ff.out) << "\n";
        out << "fftw   : " << fftw_version << "\n";
        const fs::path ui = djcore::tools::_resource_dir() / "src/korvel/ui/index.html";
        out << "ui     : " << ok_or_missing(fs::exists(ui)) << "\n";
        Settings settings;
        out << "settings: " << settings.path().string() << " profile = " << settings.profile()
            << "\n";
        out << "SELFTEST OK\n";
        return 0;
    } catch (const std::exception& e) {
        out << "SELFTEST FAILED: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvel
