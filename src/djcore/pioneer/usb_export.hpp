#pragma once
// Puts chosen Mixxx playlists on a USB stick for Pioneer players: one folder per playlist under
// Music/, numbered 320 kbit/s MP3 files with tags and cover, rekordbox.xml in the stick's root,
// and optionally the device database. Renders go to a local cache on several encoders; the
// stick is written one file at a time (parallel writers stall FAT). Idempotent.

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/mixxxdb/export_records.hpp"

namespace djcore::pioneer {

// In order of preference.
inline constexpr std::array<std::string_view, 6> AUDIO_EXTS = {".flac", ".mp3",  ".m4a",
                                                               ".wav",  ".aiff", ".aif"};
// Characters FAT refuses in names (control characters are refused too).
inline constexpr std::string_view BAD = ":*?\"<>|\\/";
// ~/Music/pioneer-usb-cache (through the platform layer).
std::filesystem::path CACHE_DIR();

// A name FAT32 accepts: NFC, refused characters as "_", no spaces or dots at either end, at
// most 180 characters; "track" when nothing is left.
std::string fat_name(std::string_view text);

enum class Mode { File, StemMaster };

struct Source {
    std::optional<std::filesystem::path> path;
    std::optional<Mode> mode;
    std::string base;  // file name without extension
};
// Where a Mixxx location's audio comes from (a stem file's unseparated original when there is
// one).
Source resolve_source(const std::string& location);

// The MP3 at `dest` (through dest + ".part.mp3"). Throws djcore::Error with ffmpeg's last words.
// An empty `ffmpeg` is the one the tool finder located.
void render_mp3(const std::filesystem::path& source, Mode mode, const std::filesystem::path& dest,
                const std::string& ffmpeg = "");

using Playlists = std::vector<std::pair<std::string, std::vector<mixxxdb::ExportTrack>>>;

struct RenderJob {
    std::filesystem::path source;
    Mode mode = Mode::File;
    std::filesystem::path dest;  // its first destination
};

struct Plan {
    Playlists playlists;
    std::vector<RenderJob> jobs;  // one per distinct source, in the order first met
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies;  // (first, more)
    std::map<std::string, std::filesystem::path> dest_map;     // location -> destination
    std::vector<std::pair<std::string, std::string>> missing;  // (playlist, location)
    std::filesystem::path music;
};
// Reads the playlists through `read` (Mixxx by default).
using ReadPlaylist =
    std::function<std::vector<mixxxdb::ExportTrack>(const std::string&, const LogFn&)>;
Plan plan_usb_export(const std::vector<std::string>& names, const std::filesystem::path& usb,
                     const LogFn& log, const ReadPlaylist& read = nullptr);

struct Summary {
    int tracks = 0;
    int rendered = 0;
    int copied = 0;
    std::vector<std::pair<std::string, std::string>> missing;
    std::vector<std::pair<std::string, std::string>> errors;  // (source or "PIONEER", message)
    std::optional<std::filesystem::path> xml;
};

// Writes the device database for the exported tracks (the stick database builder); given by
// the caller so that this module needs no key or settings of its own.
using WriteDatabase = std::function<void(const std::filesystem::path& usb, const Playlists&,
                                         const std::map<std::string, std::filesystem::path>&,
                                         const LogFn&, const ProgressFn&)>;

struct ExportOptions {
    LogFn log;
    ProgressFn progress;
    std::function<void(const std::string&)> status;
    std::optional<std::filesystem::path> cache;  // default CACHE_DIR()
    unsigned parallel = 4;
    WriteDatabase pioneer_db;  // set: write the device database too
    ReadPlaylist read;         // default: Mixxx
    std::string ffmpeg;        // default: the located ffmpeg
};

Summary export_playlists_to_usb(const std::vector<std::string>& names,
                                const std::filesystem::path& usb, const ExportOptions& options);

// rekordbox.xml for several playlists over one collection; gives the collection size.
int write_rekordbox_xml(const Playlists& playlists,
                        const std::map<std::string, std::filesystem::path>& dest_map,
                        const std::filesystem::path& out);

std::vector<std::filesystem::path> usb_volumes();
struct StickInfo {
    std::filesystem::path path;
    std::string name;
    double free_gb = 0, total_gb = 0;
    std::string fs;
};
std::vector<StickInfo> usb_volume_info();

// Internals, exposed for tests.
std::pair<int, std::string> _ffmpeg(const std::vector<std::string>& args,
                                    const std::string& ffmpeg = "");
// Not empty and not older than the source, allowing FAT's 2-second time steps.
bool _fresh(const std::filesystem::path& dest, const std::filesystem::path& source);
// The same path with the file name exactly as the folder lists it (matched in NFC).
std::filesystem::path _ondisk_spelling(const std::filesystem::path& path);

}  // namespace djcore::pioneer
