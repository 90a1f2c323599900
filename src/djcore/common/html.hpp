#pragma once
// Decoding HTML character references in page text (meta tags, comment bodies).

#include <string>
#include <string_view>

namespace djcore {

// Decodes &#NNN;, &#xHH; and the common named references; anything unknown stays as written.
std::string html_unescape(std::string_view text);

}  // namespace djcore
