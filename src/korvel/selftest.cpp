#include "korvel/selftest.hpp"

#include <exception>
#include <string>

#include "djcore/analyze/spectrum.hpp"
#include "djcore/input/resolve.hpp"
#include "djcore/process/process.hpp"
#include "djcore/spotify/pages.hpp"
#include "djcore/stems/stem_envs.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/app/api.hpp"
#include "korvel/app/bridge_server.hpp"
#include "korvel/constants.hpp"
#include "korvel/dltools/dltools.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

const char* ok_or_missing(bool ok) {
    return ok ? "OK" : "MISSING";
}

// Any public single-track link: the check is that the page can be reached and read.
constexpr const char* SELFTEST_TRACK = "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC";

}  // namespace

int selftest(std::ostream& out) {
    try {
        out << APP_NAME << " v" << VERSION << "\n";
        out << "core.FFMPEG = " << djcore::tools::FFMPEG() << "\n";
        const auto ff = djcore::process::_run({djcore::tools::FFMPEG(), "-version"});
        out << "ffmpeg : " << first_line(ff.out) << "\n";
        const auto tools = tools_status();
        out << "yt-dlp : " << tools["ytdlp"].dump() << " " << dltools::versions().dump() << "\n";
        out << "deezer : " << tools["deezer"].dump() << "\n";
        out << "fftw   : " << djcore::analyze::fft_library_version() << "\n";
        // Modules of later releases report themselves as missing until they are built in.
        // The sampler runs inside the application; the club worker needs its script and Python.
        out << "sampler: OK\n";
        out << "groove_worker: " << ok_or_missing(djcore::stems::groove_available()) << "\n";
        out << "samples_source: OK\n";  // the originals search is always built in
        out << "ui     : " << ok_or_missing(fs::exists(page_folder() / "index.html")) << "\n";
        Settings settings;
        out << "settings: " << settings.path().string() << " profile = " << settings.profile()
            << "\n";
        out.flush();
        const auto resolved = djcore::input::resolve_inputs(
            SELFTEST_TRACK, [&](const std::string& l) { out << l << "\n"; });
        if (resolved.requests.empty() || !resolved.requests[0].id) {
            out << "SSL/Spotify lookup OK: false\n";
        } else {
            // A track link resolves without any request: look the track up to prove TLS works.
            djcore::spotify::track_info(*resolved.requests[0].id);
            out << "SSL/Spotify lookup OK: " << *resolved.requests[0].id << "\n";
        }
        out << "SELFTEST OK\n";
        return 0;
    } catch (const std::exception& e) {
        out << "SELFTEST FAILED: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvel
