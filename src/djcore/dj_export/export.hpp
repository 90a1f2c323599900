#pragma once
// Hands a Mixxx set on to other DJ programs: rekordbox (an XML collection file), Traktor (an
// NML collection file) and Serato (binary markers inside the MP3s' own ID3 tags). Everything
// is written from the export track records, whose positions are already in seconds; Mixxx's
// database is only read, so Mixxx may stay open.
//
// The module is "export" in the engine; `export` is a C++ keyword, hence `dj_export`.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/mixxxdb/export_records.hpp"

namespace djcore::dj_export {

using mixxxdb::ExportTrack;
using mixxxdb::MarkRecord;

struct Switches {
    bool rekordbox = true;
    bool serato = true;
    bool traktor = true;
};

// The whole export of one Mixxx playlist: rekordbox, then Traktor, then Serato, each when
// switched on. Errors writing the collection files travel to the caller.
void export_dj(const std::string& playlist, const std::filesystem::path& out_dir,
               const Switches& switches = {}, const LogFn& log = print_log);

// "rekordbox.xml" in `out_dir`; its path, or nothing when the set has no tracks.
std::optional<std::filesystem::path> export_rekordbox(const std::string& playlist,
                                                      const std::filesystem::path& out_dir,
                                                      const LogFn& log = print_log);
// The writer behind it, also fed by the folder enrichment with records of its own.
std::optional<std::filesystem::path> _write_rekordbox_xml(const std::vector<ExportTrack>& tracks,
                                                          const std::string& playlist,
                                                          const std::filesystem::path& out_dir,
                                                          const LogFn& log = print_log);

// "traktor.nml" in `out_dir`; its path, or nothing when the set has no tracks.
std::optional<std::filesystem::path> export_traktor(const std::string& playlist,
                                                    const std::filesystem::path& out_dir,
                                                    const LogFn& log = print_log);

// Serato frames into the set's MP3 files; gives the number of files tagged.
int export_serato(const std::string& playlist, const LogFn& log = print_log);

// The rekordbox file kind by the path's ending: "MP3 File", "FLAC File", "OGG File" …
std::string _kind(const std::filesystem::path& path);

struct VolumeInfo {
    std::string name;
    std::filesystem::path mount_point;
    bool operator==(const VolumeInfo&) const = default;
};
// Volume names per mount point: asking the system can mean running a program (10 s time-out),
// and a set has many files on few volumes, so each mount is asked once.
class VolumeNames {
  public:
    using NameAt = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    explicit VolumeNames(NameAt name_at);
    VolumeInfo lookup(const std::filesystem::path& mount_point);

  private:
    NameAt name_at_;
    std::mutex mu_;
    std::map<std::filesystem::path, std::string> names_;
};
// The volume holding `path` as the file manager names it, cached per mount point.
VolumeInfo volume_of_path(const std::filesystem::path& path);

struct TraktorLocation {
    std::string volume;  // VOLUME and VOLUMEID
    std::string dir;     // "/:Users/:dj/:Set/:"
    std::string file;
    bool operator==(const TraktorLocation&) const = default;
    // The playlist's track key: VOLUME + DIR + FILE.
    std::string key() const { return volume + dir + file; }
};
TraktorLocation _traktor_location(const std::filesystem::path& path);
// The same from a known volume, without asking the system.
TraktorLocation traktor_location_on(const std::filesystem::path& path, const VolumeInfo& volume);

// Data of the "Serato BeatGrid" and "Serato Markers2" frames.
std::string _serato_beatgrid_blob(double first_beat_sec, double bpm);
std::string _serato_markers2_blob(const std::vector<MarkRecord>& marks);

}  // namespace djcore::dj_export
