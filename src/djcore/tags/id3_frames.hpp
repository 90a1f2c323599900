#pragma once
// Reading and replacing single ID3v2 frames the way the system writes them: UTF-8 text,
// one TXXX per description, one comment frame, one POPM per owner, one front cover.

#include <taglib/id3v2tag.h>

#include <optional>
#include <string>
#include <string_view>

namespace djcore::tags {

// The first text of the first frame stored under `key`, or nothing. `key` is a frame id
// ("TBPM") or "TXXX:NAME" for a user-defined text frame with that description.
std::optional<std::string> _id3_text(const TagLib::ID3v2::Tag& tag, std::string_view key);

// Replaces every frame under `key` (frame id or "TXXX:NAME") by one UTF-8 text frame.
void set_id3_text(TagLib::ID3v2::Tag& tag, std::string_view key, std::string_view value);

// Removes every frame under `key` (frame id or "TXXX:NAME").
void remove_id3(TagLib::ID3v2::Tag& tag, std::string_view key);

// Replaces every comment frame by one (UTF-8, language "eng", empty description).
void set_id3_comment(TagLib::ID3v2::Tag& tag, std::string_view text);

// The first text of the first comment frame, or nothing.
std::optional<std::string> id3_comment(const TagLib::ID3v2::Tag& tag);

// Sets the POPM frame of `owner` (play count 0), keeping other owners' frames.
void set_id3_popm(TagLib::ID3v2::Tag& tag, std::string_view owner, int rating);

// Replaces every APIC frame by one front cover (UTF-8, description "Cover").
void set_id3_cover(TagLib::ID3v2::Tag& tag, std::string_view image, std::string_view mime);

struct Cover {
    std::string data;
    std::string mime;  // "image/png" or "image/jpeg"
};

// The first APIC frame; its MIME type, or "image/jpeg" when it has none.
std::optional<Cover> id3_cover(const TagLib::ID3v2::Tag& tag);

}  // namespace djcore::tags
