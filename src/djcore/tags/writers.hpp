#pragma once
// The named tag writers of the main chain and its steps. Each opens the file, changes only
// the fields it names and saves; all of them go through _apply_tags.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::tags {

// Title always (also an empty one), artist only when non-empty. Errors reach the caller.
void _tag_title_artist(const std::filesystem::path& path, std::string_view artist,
                       std::string_view title);

// The source label ("youtube" -> "YouTube", ...); nothing for an empty source. Never throws.
void _tag_source(const std::filesystem::path& path, std::string_view source);

// Tempo when given; key, Camelot code (when given) and the comment "{camelot} - {key}" only
// when a key is given. Empty texts count as not given. Errors reach the caller.
void _write_bpm_key_tags(const std::filesystem::path& path, std::optional<double> bpm,
                         std::string_view key, std::string_view camelot);

// Star rating (POPM byte for 1..5 stars, 153 for any other count) and energy 1..10.
// Returns false on any error.
bool _write_rating_one(const std::filesystem::path& path, int stars, int energy);

// ReplayGain track gain ("-3.40 dB") and linear peak ("0.891251"). False on any error.
bool _write_replaygain_one(const std::filesystem::path& path, double gain_db, double peak);

// Replaces the embedded pictures by one front cover. False on any error.
bool _embed_cover_one(const std::filesystem::path& path, std::string_view image,
                      std::string_view mime);

// Pure helpers behind the writers.
std::string source_label(std::string_view source);
int star_popm(int stars);
// "128" for a whole number, otherwise the shortest text that reads back as the same number.
std::string number_text(double value);
// "{camelot} - {key}" when both are given, else whichever is given, else empty.
std::string key_comment(std::string_view camelot, std::string_view key);

}  // namespace djcore::tags
