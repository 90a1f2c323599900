#include "djcore/tools/web.hpp"

#include "djcore/common/utf8.hpp"
#include "djcore/net/http.hpp"

namespace djcore::tools {

std::string _fetch(const std::string& url) {
    return to_valid_utf8(net::get(url, 30.0).body);
}

std::string _fetch_bytes(const std::string& url, double timeout) {
    return net::get(url, timeout).body;
}

}  // namespace djcore::tools
