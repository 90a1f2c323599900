#pragma once
// The identified mix the page is looking at: its set info, its items and the listening clips
// made from it. Jobs write it, the bridge reads it; each call holds the lock for its own work.

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "djcore/setid/set_records.hpp"

namespace korvel {

// JSON forms for the bridge and the command line.
nlohmann::json item_json(const djcore::setid::Item& item);
nlohmann::json hit_json(const djcore::setid::HitRecord& hit);

class IdentifiedSet {
  public:
    IdentifiedSet() = default;
    ~IdentifiedSet();  // deletes the clips
    IdentifiedSet(const IdentifiedSet&) = delete;
    IdentifiedSet& operator=(const IdentifiedSet&) = delete;

    // `recognizer` named the tracks; a harder scan of a gap asks the same one.
    void set(djcore::setid::SetInfo info, std::vector<djcore::setid::Item> items,
             std::string recognizer);
    std::string recognizer() const;
    bool empty() const;
    // {"info": {...}, "items": [...], "name": default set name, "tracklist": text}; null when
    // nothing has been identified.
    nlohmann::json state() const;
    std::optional<djcore::setid::SetInfo> info() const;
    // The unknown item at `index`; throws std::out_of_range otherwise.
    djcore::setid::Item unknown_item(std::size_t index) const;
    // Puts `found` where the unknown item at `index` was, if it is still the same stretch.
    void replace(std::size_t index, const djcore::setid::Item& was,
                 const std::vector<djcore::setid::Item>& found);
    std::string tracklist() const;
    std::vector<std::string> lines(const std::set<std::size_t>& indices) const;
    std::set<std::size_t> all_rows() const;
    std::string default_name() const;
    // A clip from the item's start, kept until this set is replaced; nothing when none could be
    // made or there is no such item.
    std::optional<std::filesystem::path> preview(std::size_t index);

  private:
    void drop_clips();
    mutable std::mutex mutex_;
    std::optional<djcore::setid::SetInfo> info_;
    std::vector<djcore::setid::Item> items_;
    std::string recognizer_;
    std::vector<std::filesystem::path> clips_;
};

}  // namespace korvel
