#include "djcore/mastering/club_master.hpp"

#include <fmt/format.h>

#include <cmath>

#include "djcore/common/utf8.hpp"
#include "djcore/process/process.hpp"

namespace djcore::mastering {

namespace fs = std::filesystem;

std::string format_number(const Number& n) {
    if (n.whole) return fmt::format("{}", static_cast<long long>(n.value));
    std::string s = fmt::format("{}", n.value);
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
}

std::string build_filter(const MasterSettings& s) {
    std::string chain = "highpass=f=28";
    if (s.comp) chain += ",acompressor=threshold=-12dB:ratio=2:attack=20:release=250:makeup=1";
    if (s.bass.value != 0) {
        chain += ",bass=g=" + format_number(s.bass) + ":f=" + format_number(s.bass_freq);
    }
    if (s.virtualbass) chain += ",virtualbass=cutoff=250:strength=2.5";
    if (s.treble.value != 0) {
        chain += ",treble=g=" + format_number(s.treble) + ":f=" + format_number(s.treble_freq);
    }
    if (s.loudnorm) {
        chain += ",loudnorm=I=" + format_number(s.loud) + ":TP=" + format_number(s.tp) + ":LRA=11";
    } else {
        chain +=
            fmt::format(",alimiter=limit={:.4f}:level=false", std::pow(10.0, s.tp.value / 20.0));
    }
    return chain;
}

std::string mastering_meta(const std::string& filter) {
    return "club_master | " + filter + " | c:a=flac (lossless)";
}

std::optional<std::string> master_one(const std::string& ffmpeg, const fs::path& source,
                                      const fs::path& destination, const std::string& filter,
                                      const std::string& /*bitrate*/) {
    fs::path dest = destination;
    dest.replace_extension(".flac");
    fs::path temp = dest;
    temp += ".tmp.flac";
    std::string last_error;
    int code = -1;
    try {
        const auto r = process::_run({ffmpeg,
                                      "-y",
                                      "-v",
                                      "error",
                                      "-i",
                                      source.string(),
                                      "-map",
                                      "0:a",
                                      "-map",
                                      "0:v?",
                                      "-af",
                                      filter,
                                      "-c:a",
                                      "flac",
                                      "-c:v",
                                      "copy",
                                      "-map_metadata",
                                      "0",
                                      "-metadata",
                                      "MASTERING=" + mastering_meta(filter),
                                      temp.string()},
                                     {.cancellable = true});
        code = r.returncode;
        last_error = last_line(r.err);
    } catch (const std::exception& e) {
        last_error = e.what();
    }
    std::error_code ec;
    if (code != 0 || !fs::exists(temp, ec)) {
        fs::remove(temp, ec);
        return last_error.empty() ? std::string("ffmpeg error") : last_error;
    }
    fs::rename(temp, dest, ec);
    if (ec) {
        fs::remove(temp, ec);
        return "could not replace " + dest.filename().string() + ": " + ec.message();
    }
    return std::nullopt;
}

}  // namespace djcore::mastering
