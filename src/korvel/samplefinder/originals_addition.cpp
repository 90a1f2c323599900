/*
 * Groups the ticked samples of a scanned set by their original recording and, when asked, prepares
 * the comment blocks that list each track's originals. Two parallel vectors hold the grouping:
 * identities[i] is the normalised key of originals[i], so the position of a found key indexes
 * straight into the result.
 */
#include "korvel/samplefinder/originals_addition.hpp"

#include <algorithm>

#include "djcore/common/utf8.hpp"
#include "djcore/samples_source/records.hpp"
#include "djcore/tags/comments.hpp"

namespace korvel {

OriginalsAddition build_addition(const std::vector<TrackEntry>& tracks,
                                 const std::function<bool(const SampleEntry&)>& ticked,
                                 const std::string& playlist, bool annotate) {
    namespace ss = djcore::samples_source;
    OriginalsAddition add;
    std::vector<std::string> identities;
    for (const auto& t : tracks) {
        std::vector<djcore::tags::SampleCredit> credits;
        for (const auto& s : t.samples) {
            if (s.original) credits.push_back({s.artist, s.title, s.kind});
            if (!ticked(s)) continue;
            // Artist and title are normalised so that spellings which normalise alike count as one
            // recording; the bar keeps the two parts apart.
            const std::string identity = ss::_norm(s.artist) + "|" + ss::_norm(s.title);
            const auto at = std::find(identities.begin(), identities.end(), identity);
            // Computed before any push: for a new identity it equals the old size, which is the
            // slot the push_back below fills (the first original lands at 0).
            const auto index = static_cast<std::size_t>(at - identities.begin());
            if (at == identities.end()) {
                identities.push_back(identity);
                add.originals.push_back({s.artist, s.title, s.kind, {}});
            }
            auto& sampled_in = add.originals[index].sampled_in;
            // A track that samples the same original twice is named only once.
            if (std::find(sampled_in.begin(), sampled_in.end(), t.label) == sampled_in.end())
                sampled_in.push_back(t.label);
        }
        if (annotate && !credits.empty())
            add.blocks.emplace_back(t.path, djcore::tags::format_samples_comment(credits));
    }
    add.playlist = djcore::strip(playlist);
    if (add.playlist.empty()) add.playlist = "originals";
    return add;
}

}  // namespace korvel
