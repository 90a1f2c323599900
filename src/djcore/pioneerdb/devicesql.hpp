#pragma once
// DeviceSQL strings, the only text encoding of the device database, in its three forms:
// short ASCII (one length byte), long ASCII (0x40) and long UTF-16LE (0x90). Texts are UTF-8
// on our side.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "djcore/pioneerdb/le_bytes.hpp"

namespace djcore::pioneerdb {

inline constexpr std::size_t SHORT_MAX = 126;         // longest text of the short form
inline constexpr std::size_t LONG_ASCII_MAX = 32763;  // longest text the editor writes as 0x40
inline constexpr std::uint8_t KIND_LONG_ASCII = 0x40;
inline constexpr std::uint8_t KIND_LONG_UTF16 = 0x90;

// The page writer's rule: short ASCII up to 126 characters, long UTF-16 for everything else
// (longer ASCII included). A missing text is the empty string.
Bytes sql_string(std::optional<std::string_view> text);

// The editor's rule: short ASCII up to 126 characters, long ASCII beyond (up to 32763), long
// UTF-16 for any text that is not pure ASCII. Throws PdbError when the text does not fit.
Bytes encode_string(std::string_view text);

// Decodes the string at `offset` of `bytes` into UTF-8. Throws PdbError on an unknown kind,
// non-ASCII bytes in an ASCII form, a bad length, or a string that runs past `bytes`.
std::string decode_string(std::string_view bytes, std::size_t offset);

// Encoded length of the string that starts at `offset` (same checks as decode_string).
std::size_t encoded_length(std::string_view bytes, std::size_t offset);

bool is_ascii(std::string_view text);

// UTF-8 (invalid sequences become U+FFFD) to UTF-16LE bytes, and back (unpaired surrogates
// become U+FFFD).
std::string utf8_to_utf16le(std::string_view utf8);
std::string utf16le_to_utf8(std::string_view utf16);

}  // namespace djcore::pioneerdb
