#pragma once
// The originals search: which recordings a track samples or interpolates and which tracks
// sample it, from Genius and MusicBrainz (no tokens), cached on disk, ranked towards the
// samples that define the track's character; plus a short audio excerpt to listen to.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/samples_source/records.hpp"

namespace djcore::samples_source {

// Up to `top` records: the originals, then the others, each group best first. A look-up that
// both services answered is cached for 120 days; one whose service failed is logged and asked
// again next time, so a scan while offline does not hide a track's originals.
std::vector<SampleRecord> find_samples(const std::string& artist, const std::string& title,
                                       int top = 5, const LogFn& log = {});

// The WhoSampled search page for the track, for looking it up by hand.
std::string whosampled_url(const std::string& artist, const std::string& title);

// The cached excerpt of the recording's first `seconds` from the first video-site search
// result, fetched with yt-dlp when missing; nothing when none could be had.
std::optional<std::filesystem::path> fetch_preview(const std::string& artist,
                                                   const std::string& title,
                                                   const std::string& ytdlp,
                                                   const std::string& ffmpeg, int seconds = 45,
                                                   const LogFn& log = {});

}  // namespace djcore::samples_source
