#pragma once
// Text from child programs and web pages is decoded as UTF-8; bytes that are not valid UTF-8
// become U+FFFD so that later steps (JSON, the page) never see broken text.

#include <string>
#include <string_view>

namespace djcore {

std::string to_valid_utf8(std::string_view bytes);

// Trims ASCII white space (blank, tab, CR, LF, VT, FF) at the end / at both ends.
std::string rstrip(std::string_view text);
std::string strip(std::string_view text);
// The last line of the trimmed text (a program's final error line); empty for blank text.
std::string last_line(std::string_view text);

}  // namespace djcore
