/*
 * Turns one source into the stick's MP3 at dest by way of a .part.mp3 file that is renamed onto
 * dest only once it is complete. An MP3 in File mode is copied; every other case is encoded by
 * ffmpeg to 320 kbit/s LAME MP3 with ID3v2.3 tags, the source's metadata and a Xing header.
 * _ffmpeg runs the tool as a cancellable process and returns its exit status and stderr, which
 * render_mp3 uses to decide on a retry without the cover and to build the ToolFailed Error.
 */
#include <fmt/format.h>

#include "djcore/common/error.hpp"
#include "djcore/pioneer/usb_export.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::pioneer {

namespace fs = std::filesystem;

std::pair<int, std::string> _ffmpeg(const std::vector<std::string>& args,
                                    const std::string& ffmpeg) {
    // An empty argument falls back to the located executable; the caller's arguments follow it
    // unchanged.
    std::vector<std::string> argv = {ffmpeg.empty() ? tools::FFMPEG() : ffmpeg};
    argv.insert(argv.end(), args.begin(), args.end());
    // Registered while it runs, so Stop kills it.
    const auto r = process::_run(argv, {.cancellable = true});
    return {r.returncode, r.err};
}

namespace {

std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

bool is_mp3(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mp3";
}

}  // namespace

void render_mp3(const fs::path& source, Mode mode, const fs::path& dest,
                const std::string& ffmpeg) {
    fs::path part = dest;
    part += ".part.mp3";
    // An MP3 in File mode needs no encoding: its bytes are copied and its modification time is
    // carried over to the copy.
    if (mode == Mode::File && is_mp3(source)) {
        fs::copy_file(source, part, fs::copy_options::overwrite_existing);
        fs::last_write_time(part, fs::last_write_time(source));
        fs::rename(part, dest);
        return;
    }
    // The trailing ? makes the cover optional, so a source without a picture stream is no error.
    const std::vector<std::string> cover = {"-map", "0:v?", "-c:v", "copy"};
    auto args_with = [&](bool with_cover) {
        std::vector<std::string> a = {"-v", "error",         "-nostdin", "-y",
                                      "-i", source.string(), "-map",     "0:a:0"};
        if (with_cover) a.insert(a.end(), cover.begin(), cover.end());
        a.insert(a.end(), {"-c:a", "libmp3lame", "-b:a", "320k", "-map_metadata", "0",
                           "-id3v2_version", "3", "-write_xing", "1", "-f", "mp3", part.string()});
        return a;
    };
    auto [status, err] = _ffmpeg(args_with(true), ffmpeg);
    // Some builds refuse to carry the cover stream; the sound matters more.
    if (status != 0 && err.find("0:v") != std::string::npos) {
        std::tie(status, err) = _ffmpeg(args_with(false), ffmpeg);
    }
    // The partial file is removed and only the last 300 characters of the trimmed stderr are kept;
    // an empty message falls back to the exit status.
    if (status != 0) {
        std::error_code ec;
        fs::remove(part, ec);
        std::string text = trimmed(err);
        if (text.size() > 300) text = text.substr(text.size() - 300);
        throw Error(ErrorKind::ToolFailed,
                    text.empty() ? fmt::format("ffmpeg exit {}", status) : text);
    }
    fs::rename(part, dest);
}

}  // namespace djcore::pioneer
