#pragma once
// Filling what recognition left open with the tracks a person listed (description, chapters,
// comments).

#include <vector>

#include "djcore/setid/set_records.hpp"

namespace djcore::setid {

std::vector<Item> combine_with_tracklist(const std::vector<Item>& items,
                                         const std::vector<ListedEntry>& listed, double duration);

// A listed entry that names the recognised item itself (artist contained, title's start).
bool _same_name(const ListedEntry& entry, const Item& item);

}  // namespace djcore::setid
