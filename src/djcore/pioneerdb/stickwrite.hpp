#pragma once
// Gives a USB stick a Pioneer device database for the audio files already copied onto it:
// export.pdb (the stick's own file edited in place, or our template), exportExt.pdb, the
// encrypted exportLibrary.db, and each track's analysis files in the folder the player derives
// from the audio file's path. It merges: what the stick held stays, only new tracks and new
// playlists are added.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/mixxxdb/export_records.hpp"
#include "djcore/pioneerdb/anlzwrite.hpp"

namespace djcore::pioneerdb::rbpdb {
class PdbEditor;
}

namespace djcore::pioneerdb::stickwrite {

inline constexpr std::array<const char*, 3> ANLZ_EXTS = {"DAT", "EXT", "2EX"};

// --- Where a track's analysis lives -----------------------------------------------------------

struct FolderHash {
    std::uint32_t p = 0;  // folder number, 0-127
    std::uint32_t r = 0;  // hash, 0-200002
};
// The player's own rule over the stick path's UTF-16 code units; must be exact.
FolderHash anlz_hash(std::string_view stick_path);
// "/PIONEER/USBANLZ/Pppp/rrrrrrrr"
std::string anlz_dir_rel(std::string_view stick_path);
// The stick path of the .DAT to use: the first ANLZnnnn.DAT in the hashed folder that is free
// or already names this track (paths that hash alike share a folder).
std::string anlz_slot(const std::filesystem::path& usb, std::string_view stick_path);
// The path in a file's PPTH section, or nothing when there is none or it cannot be read.
std::optional<std::string> anlz_ppth(const std::filesystem::path& file);
// Rewrites the file with a new PPTH section, every other section kept as it is.
void rewrite_ppth(const std::filesystem::path& file, std::string_view stick_path);
// The comparison form of a text: NFC, no-break spaces as plain spaces.
std::string _norm(std::string_view text);

// Stick paths ("/Contents/Artist/Album/Track.mp3"): the folder part ("" when there is none),
// the file name without its three-letter extension, and where the path is on the mounted stick.
std::string folder_of(const std::string& rel);
std::string stem_of(const std::string& rel);
std::filesystem::path on_stick(const std::filesystem::path& usb, const std::string& rel);

// Sorted names of the processes with a file or their working folder on the stick. Processes it
// may not inspect are skipped; any failure gives an empty list.
std::vector<std::string> holders(const std::filesystem::path& usb);

// --- Grid and cues -------------------------------------------------------------------------------

std::optional<anlz::Rgb> _rgb(std::int64_t color);
// A constant grid over `duration` seconds whose first beat lies in [0, step) and is beat 1.
std::vector<anlz::Beat> _grid(double bpm, std::optional<double> first_beat, double duration);
// The hot cues A-H of the marks; memory cues and unnumbered loops are dropped, and so is a cue
// the stick cannot hold (before the start of the track), with a log line naming the track.
std::vector<anlz::Cue> _cues(const std::vector<mixxxdb::MarkRecord>& marks,
                             std::string_view track_name, const LogFn& log);

// --- Older layouts
// ----------------------------------------------------------------------------------

struct PathFix {
    std::string old_path;  // analyze_path stored in export.pdb
    std::string new_path;  // the .DAT in its hashed folder
};
using FixMap = std::map<std::string, PathFix>;  // by file_path

// Moves analysis files that an older layout put outside their hashed folder (rows whose
// folder already is the hashed one are left exactly as they are) and makes PPTH sections
// exact. Gives the paths to correct in export.pdb.
FixMap _migrate_anlz_layout(const std::filesystem::path& usb, rbpdb::PdbEditor& editor,
                            const LogFn& log);
// Overwrites each moved row's analyze_path in the serialised export.pdb, where the old and new
// encodings have the same length and the row is found unambiguously.
std::string _patch_paths(std::string bytes, const FixMap& fixes, const LogFn& log);

// --- The builder
// ------------------------------------------------------------------------------------

using Playlists = std::vector<std::pair<std::string, std::vector<mixxxdb::ExportTrack>>>;

struct Request {
    std::filesystem::path usb;
    Playlists playlists;
    std::map<std::string, std::filesystem::path> dest_map;  // Mixxx location -> file on stick
    LogFn log;
    ProgressFn progress;  // optional: (done, total) of the waveform computations
    std::string ffmpeg = "ffmpeg";
    std::optional<std::filesystem::path> template_pdb;  // default: our built-in template
    std::optional<std::filesystem::path> template_ext;
    unsigned workers = 4;
    bool reuse_anlz = true;
    std::string onelibrary_key;  // the setting onelibrary_key
};

// Gives the path of the written export.pdb. Throws when it cannot proceed (rekordbox holding
// the stick, an id mismatch, a refused database statement); a stop during the waveforms kills
// the decoders and leaves export.pdb as it was.
std::filesystem::path write_database(const Request& request);

}  // namespace djcore::pioneerdb::stickwrite
