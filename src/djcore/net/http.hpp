#pragma once
// The one HTTP client of the system. Every web address goes through here, so that a host map
// can send a service's host to a local test server (and a strict map refuses everything
// else): nothing in the test suite leaves the machine.

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "djcore/common/error.hpp"

namespace djcore::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string url;  // after redirects, as requested (before host mapping)
    Headers headers;  // names in lower case
    std::string body;
    std::string header(const std::string& lower_name) const;
};

// Receives a large body block by block (the answer so far has its status and headers); the
// body is then not kept in the response. Error answers (400 and above) and redirects are
// kept as usual instead.
using BodySink = std::function<void(const HttpResponse& head, std::string_view block)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;  // User-Agent "Mozilla/5.0" is added unless given
    std::string body;
    // Seconds for the whole transfer; with a sink, for connecting and for each stall instead,
    // so a large download on a slow line is not cut off while data still flows.
    double timeout = 30.0;
    bool follow_redirects = true;
    BodySink sink;
};

// The transfer failed (no connection, TLS, time-out) or a refused host.
class NetworkError : public djcore::Error {
  public:
    explicit NetworkError(const std::string& message)
        : djcore::Error(djcore::ErrorKind::ToolFailed, message) {}
};

// The server answered with an error status.
class HttpStatusError : public djcore::Error {
  public:
    HttpStatusError(long status, const std::string& url);
    long status;
};

// Sends the request; any answered status is returned. Throws NetworkError.
HttpResponse send(const HttpRequest& request);
// GET that also throws HttpStatusError for statuses of 400 and above.
HttpResponse get(const std::string& url, double timeout = 30.0, const Headers& headers = {});

// Called after each block written by download_to_file, with the answer's head (status and
// headers, for its length) and the block's size.
using BlockWritten = std::function<void(const HttpResponse& head, std::size_t bytes)>;
// GET streamed into `target` (created or emptied) without holding the body in memory;
// `stall_timeout` bounds connecting and each stall, not the whole transfer. Throws like get,
// or std::runtime_error when the file cannot be written.
void download_to_file(const std::string& url, const std::filesystem::path& target,
                      const Headers& headers, double stall_timeout,
                      const BlockWritten& on_block = {});

// Percent-encodes all but ASCII letters, digits and - . _ ~ (a blank becomes %20): a query
// value or a path segment.
std::string percent_encode(std::string_view text);

// Host map: host name -> base address ("http://127.0.0.1:8123"). Read at first use from
// KORVEL_HOST_MAP ("host=base,host=base"); KORVEL_HOST_MAP_STRICT=1 refuses unmapped hosts
// other than loopback. Tests may also set it directly.
void set_host_map(std::map<std::string, std::string> map, bool strict);
// The address that is really requested for `url`; throws NetworkError for a refused host.
std::string map_url(const std::string& url);

// The CA bundle every TLS connection of the process (and of its children) trusts; empty
// when none was found and the system default applies.
std::string ca_bundle();
// Loads the trust store and, unless already set, exports SSL_CERT_FILE for child programs.
// Called once at start-up before threads exist; the HTTP functions call it too.
void init_tls();

}  // namespace djcore::net
