/*
 * Works out the artist and title of a file, from its tags when they can be read and otherwise from
 * its name, and builds the label shown for the track. Name parsing strips an optional leading
 * number, then a key code that follows a number, before it splits at the first " - ".
 */
#include "korvel/samplefinder/track_meta.hpp"

#include "djcore/tags/readers.hpp"

namespace korvel {

namespace {

constexpr std::string_view NAME_SEP = " - ";
constexpr std::string_view EN_DASH = "\u2013";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Drops a leading run of digits followed by " - "; false when the name does not start so.
bool drop_number(std::string_view& name) {
    std::size_t i = 0;
    while (i < name.size() && is_digit(name[i])) ++i;
    if (i == 0 || name.substr(i, NAME_SEP.size()) != NAME_SEP) return false;
    name.remove_prefix(i + NAME_SEP.size());
    return true;
}

// Drops a leading Camelot code ("1A" to "12B", either letter case) followed by " - ".
bool drop_camelot(std::string_view& name) {
    std::size_t i = 0;
    while (i < name.size() && i < 2 && is_digit(name[i])) ++i;
    if (i == 0 || i >= name.size()) return false;
    const int number = std::stoi(std::string(name.substr(0, i)));
    const char letter = name[i];
    const bool code = number >= 1 && number <= 12 &&
                      (letter == 'A' || letter == 'B' || letter == 'a' || letter == 'b');
    if (!code || name.substr(i + 1, NAME_SEP.size()) != NAME_SEP) return false;
    name.remove_prefix(i + 1 + NAME_SEP.size());
    return true;
}

std::string trim_blanks_and_dashes(std::string text) {
    // Repeats until a pass changes nothing, because blanks and dashes can alternate: " – Title"
    // loses its space and dash in one pass and the next space in the following one.
    for (bool changed = true; changed;) {
        changed = false;
        while (!text.empty() && text.front() == ' ') text.erase(0, 1), changed = true;
        while (!text.empty() && text.back() == ' ') text.pop_back(), changed = true;
        if (text.starts_with(EN_DASH)) text.erase(0, EN_DASH.size()), changed = true;
        if (text.ends_with(EN_DASH)) text.resize(text.size() - EN_DASH.size()), changed = true;
    }
    return text;
}

}  // namespace

TrackMeta meta_from_name(std::string_view stem) {
    std::string_view name = stem;
    // The key code is dropped only after a number: "128 - 8A - Artist - Title" becomes "Artist -
    // Title", while "03 - Artist - Title" fails the code test here, keeps its number and loses it
    // on the next line.
    if (std::string_view rest = name; drop_number(rest) && drop_camelot(rest)) name = rest;
    drop_number(name);
    const auto sep = name.find(NAME_SEP);
    // Only the first " - " splits, so "Artist - Title - Edit" gives the title "Title - Edit".
    if (sep == std::string_view::npos) return {"", std::string(name)};
    return {std::string(name.substr(0, sep)), std::string(name.substr(sep + NAME_SEP.size()))};
}

TrackMeta track_meta(const std::filesystem::path& path) {
    // Tags are used whenever the reader returns them, even when they are empty.
    if (const auto tags = djcore::tags::read_src_tags_if_readable(path))
        return {tags->artist, tags->title};
    return meta_from_name(path.stem().string());
}

std::string track_label(const TrackMeta& meta, const std::filesystem::path& path) {
    // With both parts empty, " – " trims to nothing and the file name is used instead.
    std::string label =
        trim_blanks_and_dashes(meta.artist + " " + std::string(EN_DASH) + " " + meta.title);
    return label.empty() ? path.filename().string() : label;
}

}  // namespace korvel
