#pragma once
// What the user adds from the originals finder: the ticked originals, each with the user's
// tracks that sample it, and the samples blocks for those tracks' comments.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/samplefinder/track_entry.hpp"

namespace korvel {

// One original to download, with the labels of the user's tracks that sample it.
struct OriginalChoice {
    std::string artist;
    std::string title;
    std::string kind;
    std::vector<std::string> sampled_in;
};

// (file path, comment block) for the user's own tracks.
using CommentBlocks = std::vector<std::pair<std::string, std::string>>;

struct OriginalsAddition {
    std::vector<OriginalChoice> originals;
    std::string playlist;
    CommentBlocks blocks;
};

// The originals of the ticked samples, once per recording (normalised artist and title) in
// first-seen order, each naming the tracks that sample it; with `annotate`, a samples block for
// every track with at least one original, ticked or not. A blank playlist is "originals".
OriginalsAddition build_addition(const std::vector<TrackEntry>& tracks,
                                 const std::function<bool(const SampleEntry&)>& ticked,
                                 const std::string& playlist, bool annotate);

}  // namespace korvel
