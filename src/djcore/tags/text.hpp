#pragma once
// Conversions between our UTF-8 strings and TagLib's strings and byte vectors.

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

#include <string>
#include <string_view>

namespace djcore::tags::detail {

inline TagLib::String tl(std::string_view utf8) {
    return TagLib::String(std::string(utf8), TagLib::String::UTF8);
}

// Keys such as MP4 item names are byte strings (the copyright sign is one Latin-1 byte).
inline TagLib::String tl_latin1(std::string_view bytes) {
    return TagLib::String(std::string(bytes), TagLib::String::Latin1);
}

inline std::string utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

inline TagLib::ByteVector bytes_tl(std::string_view bytes) {
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

inline std::string bytes_std(const TagLib::ByteVector& v) {
    return std::string(v.data(), v.size());
}

}  // namespace djcore::tags::detail
