/*
 * Holds the latest identified mix behind one mutex and turns it into JSON, tracklist text and
 * listening clips. Each public method locks only for its own work, so a job can run between
 * unknown_item and replace; replace therefore checks that the row is unchanged before it swaps
 * anything. Clips made by preview are recorded and deleted when a new set is stored or the object
 * is destroyed.
 */
#include "korvel/setid/identified_set.hpp"

#include <stdexcept>

#include "djcore/setid/set_output.hpp"

namespace korvel {

namespace fs = std::filesystem;
using djcore::setid::Item;
using nlohmann::json;

namespace {

template <class T>
void put(json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

}  // namespace

json item_json(const Item& it) {
    json j = {{"start", it.start},   {"end", it.end},        {"artist", it.artist},
              {"title", it.title},   {"hits", it.hits},      {"confidence", it.confidence},
              {"source", it.source}, {"unknown", it.unknown}};
    put(j, "first_hit", it.first_hit);
    put(j, "last_hit", it.last_hit);
    put(j, "key", it.key);
    put(j, "isrc", it.isrc);
    put(j, "album", it.album);
    put(j, "label", it.label);
    put(j, "year", it.year);
    put(j, "cover", it.cover);
    put(j, "variant", it.variant);
    put(j, "refined", it.refined);
    return j;
}

json hit_json(const djcore::setid::HitRecord& h) {
    json j = {{"t", h.t}, {"ok", h.ok}};
    put(j, "key", h.key);
    put(j, "offset", h.offset);
    put(j, "artist", h.artist);
    put(j, "title", h.title);
    put(j, "variant", h.variant);
    return j;
}

IdentifiedSet::~IdentifiedSet() {
    drop_clips();
}

void IdentifiedSet::drop_clips() {
    std::error_code ec;
    // The error_code overload does not throw, so a clip that is already gone does not stop the
    // rest from being removed, also during destruction.
    for (const auto& c : clips_) fs::remove(c, ec);
    clips_.clear();
}

void IdentifiedSet::set(djcore::setid::SetInfo info, std::vector<Item> items,
                        std::string recognizer) {
    std::lock_guard lock(mutex_);
    // The clips belong to the set being replaced, so they go before the new set arrives.
    drop_clips();
    info_ = std::move(info);
    items_ = std::move(items);
    recognizer_ = std::move(recognizer);
}

std::string IdentifiedSet::recognizer() const {
    std::lock_guard lock(mutex_);
    return recognizer_;
}

bool IdentifiedSet::empty() const {
    std::lock_guard lock(mutex_);
    // Only the set info counts: a set stored with no items is not empty.
    return !info_;
}

std::optional<djcore::setid::SetInfo> IdentifiedSet::info() const {
    std::lock_guard lock(mutex_);
    return info_;
}

json IdentifiedSet::state() const {
    std::lock_guard lock(mutex_);
    if (!info_) return nullptr;
    json items = json::array();
    for (const auto& it : items_) items.push_back(item_json(it));
    json info = {{"title", info_->title}, {"duration", info_->duration}};
    put(info, "uploader", info_->uploader);
    put(info, "url", info_->url);
    return {{"info", info},
            {"items", items},
            {"name", djcore::setid::set_name_from_info(&*info_)},
            {"tracklist", djcore::setid::items_to_tracklist(items_, &*info_)}};
}

Item IdentifiedSet::unknown_item(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= items_.size() || !items_[index].unknown)
        throw std::out_of_range("That row is not an unknown stretch.");
    return items_[index];
}

void IdentifiedSet::replace(std::size_t index, const Item& was, const std::vector<Item>& found) {
    std::lock_guard lock(mutex_);
    // Both the unknown flag and the start and end must still match the row handed out earlier;
    // otherwise the results belong to a stretch that no longer exists and are dropped.
    if (index >= items_.size() || !items_[index].unknown || items_[index].start != was.start ||
        items_[index].end != was.end)
        return;  // the set changed meanwhile
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    // One row can become several: an unknown row at 3 replaced by two items puts them at 3 and 4
    // and shifts the later rows by one, while an empty found just removes the row.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), found.begin(), found.end());
}

std::string IdentifiedSet::tracklist() const {
    std::lock_guard lock(mutex_);
    return djcore::setid::items_to_tracklist(items_, info_ ? &*info_ : nullptr);
}

std::vector<std::string> IdentifiedSet::lines(const std::set<std::size_t>& indices) const {
    std::lock_guard lock(mutex_);
    return djcore::setid::items_to_lines(items_, indices);
}

std::set<std::size_t> IdentifiedSet::all_rows() const {
    std::lock_guard lock(mutex_);
    std::set<std::size_t> rows;
    // Every row index, e.g. {0, 1, 2} for three items.
    for (std::size_t i = 0; i < items_.size(); ++i) rows.insert(i);
    return rows;
}

std::string IdentifiedSet::default_name() const {
    std::lock_guard lock(mutex_);
    return djcore::setid::set_name_from_info(info_ ? &*info_ : nullptr);
}

std::optional<fs::path> IdentifiedSet::preview(std::size_t index) {
    fs::path audio;
    double start = 0;
    {
        // Only the audio path and the start are copied under the lock; the clip is cut without it,
        // so other calls are not held up.
        std::lock_guard lock(mutex_);
        if (!info_ || index >= items_.size()) return std::nullopt;
        audio = info_->audio;
        start = items_[index].start;
    }
    auto clip = djcore::setid::preview_clip(audio, start);
    if (clip) {
        // The lock is taken again only to record the clip for deletion.
        std::lock_guard lock(mutex_);
        clips_.push_back(*clip);
    }
    return clip;
}

}  // namespace korvel
