/*
 * Sends HTTP requests through libcurl, one transfer per send_once call, while send follows
 * redirects itself so that each hop's scheme is checked and its host goes through the host map.
 * The host map is one process-wide structure guarded by its mutex. It is filled from environment
 * variables on the first map_url call, unless set_host_map has already marked it loaded. on_header
 * collects the response headers, and on_body either appends the body to the response or streams it
 * to the request's sink; an exception from the sink is held in BodyTarget and rethrown after
 * curl_easy_perform returns. get and download_to_file wrap send and turn statuses of 400 and above
 * into HttpStatusError.
 */
#include "djcore/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "djcore/common/environment.hpp"
#include "djcore/common/utf8.hpp"

namespace djcore::net {

namespace {

// Shared by map_url and set_host_map, which both hold mutex while touching it; loaded keeps
// load_from_env from overwriting a map that set_host_map installed.
struct HostMap {
    std::mutex mutex;
    bool loaded = false;
    bool strict = false;
    std::map<std::string, std::string> hosts;
};

// A function-local static, so the map is built on the first call and every caller gets the same
// instance.
HostMap& host_map() {
    static HostMap m;
    return m;
}

// Passes each byte through unsigned char, since std::tolower on a negative char value is
// undefined.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void load_from_env(HostMap& m) {
    if (m.loaded) return;
    // Set before parsing, so an unset or empty variable still counts as loaded and the environment
    // is read only once.
    m.loaded = true;
    const std::string mapping = env_var("KORVEL_HOST_MAP").value_or("");
    std::size_t start = 0;
    while (start < mapping.size()) {
        std::size_t end = mapping.find(',', start);
        if (end == std::string::npos) end = mapping.size();
        const std::string item = strip(mapping.substr(start, end - start));
        const auto eq = item.find('=');
        if (eq != std::string::npos) m.hosts[lower(item.substr(0, eq))] = item.substr(eq + 1);
        // end + 1 steps past the comma; after the last item it is size + 1, which ends the loop.
        start = end + 1;
    }
    m.strict = env_var("KORVEL_HOST_MAP_STRICT").value_or("") == "1";
}

struct UrlParts {
    std::string scheme, host, rest;  // rest: ":port/path?query"
};

std::optional<UrlParts> split_url(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos) return std::nullopt;
    UrlParts p;
    p.scheme = lower(url.substr(0, colon));
    const std::size_t host_start = colon + 3;
    std::size_t host_end = url.find_first_of(":/?#", host_start);
    if (host_end == std::string::npos) host_end = url.size();
    p.host = lower(url.substr(host_start, host_end - host_start));
    p.rest = url.substr(host_end);
    return p;
}

// rfind at position 0 is a prefix test, so any host beginning with "127." counts as loopback.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Resolves a Location header against the address it came from.
std::string resolve_location(const std::string& base, const std::string& location) {
    // An absolute Location is returned unchanged; a base that cannot be split leaves the location
    // as it is.
    if (location.find("://") != std::string::npos) return location;
    const auto parts = split_url(base);
    if (!parts) return location;
    std::string origin = parts->scheme + "://" + parts->host;
    const auto path_start = parts->rest.find_first_of("/?#");
    origin += parts->rest.substr(0, path_start);
    if (location.rfind("//", 0) == 0) return parts->scheme + ":" + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string path = path_start == std::string::npos ? "/" : parts->rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// Handed to on_body as the write data and lives on send_once's stack for the whole
// curl_easy_perform; curl is kept so the callback can ask which status is being received.
struct BodyTarget {
    CURL* curl = nullptr;
    HttpResponse* response = nullptr;
    const BodySink* sink = nullptr;
    std::exception_ptr error;  // thrown by the sink; rethrown once curl has stopped
};

// Decides block by block. Without a sink, or while the status is not 2xx (a redirect or an error
// answer), the block is appended to body. Otherwise the status is copied into the response before
// the sink sees it, because send_once sets it only after the transfer. Returning 0 instead of size
// * n aborts the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* target = static_cast<BodyTarget*>(user);
    long status = 0;
    curl_easy_getinfo(target->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!*target->sink || status < 200 || status >= 300) {
        target->response->body.append(data, size * n);
        return size * n;
    }
    try {
        target->response->status = status;
        (*target->sink)(*target->response, std::string_view(data, size * n));
    } catch (...) {
        target->error = std::current_exception();
        return 0;  // makes curl stop with a write error
    }
    return size * n;
}

// Called once per header line, including the status line and the blank line that ends the headers;
// lines without ':' are dropped. Names are lower-cased so HttpResponse::header can compare them
// directly.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* headers = static_cast<Headers*>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new response (redirect, 100)
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        headers->emplace_back(lower(strip(line.substr(0, colon))), strip(line.substr(colon + 1)));
    }
    return size * n;
}

// Lets unique_ptr free the handle and the header list on every exit path, including the throws
// below.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// Transfers to real_url but records request.url in the response, so callers see the address before
// mapping. FOLLOWLOCATION stays off because send must check and map each hop itself.
HttpResponse send_once(const HttpRequest& request, const std::string& real_url) {
    init_tls();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw NetworkError("Could not start an HTTP request");
    HttpResponse response;
    response.url = request.url;

    std::unique_ptr<curl_slist, SlistDeleter> list;
    bool has_agent = false;
    for (const auto& [name, value] : request.headers) {
        has_agent = has_agent || lower(name) == "user-agent";
        // release hands the current head to curl_slist_append, and reset takes back the head it
        // returns.
        list.reset(curl_slist_append(list.release(), (name + ": " + value).c_str()));
    }
    if (!has_agent) list.reset(curl_slist_append(list.release(), "User-Agent: Mozilla/5.0"));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, real_url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // Keeps curl from using signals (for example for DNS time-outs), which libcurl requires when
    // transfers run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Limits both the first request and any redirect to http and https at the curl level as well.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty string makes curl offer every encoding it supports and decode the body before
    // on_body sees it.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    const long limit_ms = static_cast<long>(request.timeout * 1000);
    // With a sink, 30.0 seconds becomes a 30000 ms connect limit plus an abort when fewer than 1
    // byte per second arrive for 30 s; a timeout of 0.5 gives 500 ms and a 1 s stall, because of
    // the max. Without a sink the whole transfer is bounded.
    if (request.sink) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, limit_ms / 1000));
    } else {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms);
    }
    BodyTarget target{c, &response, &request.sink, nullptr};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    // An empty bundle leaves curl's built-in trust store in place.
    if (const std::string bundle = ca_bundle(); !bundle.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, bundle.c_str());
    }
    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // The body pointer must stay valid until curl_easy_perform returns, which holds because
        // request outlives this call. A POST always gets POSTFIELDS, even with an empty body.
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
    }
    const CURLcode rc = curl_easy_perform(c);
    // Checked before rc, so the caller gets the sink's own exception rather than curl's write
    // error.
    if (target.error) std::rethrow_exception(target.error);
    if (rc != CURLE_OK) {
        throw NetworkError(std::string("Could not reach ") + request.url + ": " +
                           curl_easy_strerror(rc));
    }
    // Read again after the transfer, because on_body sets status only on the streaming path.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace

// Linear search that returns the first match. The name must already be lower case, and an absent
// header and an empty value both give "".
std::string HttpResponse::header(const std::string& lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return value;
    }
    return "";
}

// 404 and 410 map to NotFound; 401, 403 and 429 map to Refused; any other status, such as 500,
// maps to ToolFailed.
HttpStatusError::HttpStatusError(long s, const std::string& url)
    : djcore::Error(s == 404 || s == 410               ? ErrorKind::NotFound
                    : s == 401 || s == 403 || s == 429 ? ErrorKind::Refused
                                                       : ErrorKind::ToolFailed,
                    "HTTP Error " + std::to_string(s) + " for " + url),
      status(s) {}

// Marks the map loaded, so the environment variables are never read afterwards. The whole previous
// map is replaced, and keys are lower-cased like those from the environment.
void set_host_map(std::map<std::string, std::string> map, bool strict) {
    auto& m = host_map();
    std::lock_guard lock(m.mutex);
    m.loaded = true;
    m.strict = strict;
    m.hosts.clear();
    for (auto& [host, base] : map) m.hosts[lower(host)] = base;
}

// Works byte by byte with upper-case hex, so UTF-8 "é" (C3 A9) becomes "%C3%A9" and '/' becomes
// "%2F".
std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[u >> 4];
            out += HEX[u & 0x0F];
        }
    }
    return out;
}

std::string map_url(const std::string& url) {
    auto& m = host_map();
    std::lock_guard lock(m.mutex);
    load_from_env(m);
    const auto parts = split_url(url);
    if (!parts) throw NetworkError("Not a web address: " + url);
    if (auto it = m.hosts.find(parts->host); it != m.hosts.end()) {
        // Drop an explicit port of the original address; the map names the real one.
        std::string rest = parts->rest;
        if (!rest.empty() && rest[0] == ':') {
            const auto path = rest.find_first_of("/?#");
            rest = path == std::string::npos ? "" : rest.substr(path);
        }
        std::string base = it->second;
        while (!base.empty() && base.back() == '/') base.pop_back();
        return base + rest;
    }
    if (m.strict && !is_loopback(parts->host)) {
        throw NetworkError("Refused to contact " + parts->host + " (host map is strict)");
    }
    return url;
}

// Hops 0 to 10 allow at most 11 requests, so 10 redirects are followed; an eleventh redirect ends
// in the throw below. An address without "://" passes the scheme check but is rejected by map_url.
HttpResponse send(const HttpRequest& request) {
    HttpRequest current = request;
    for (int hop = 0; hop <= 10; ++hop) {
        // A page may redirect anywhere; file:// or ftp:// would hand local files or other
        // services to whoever controls that page.
        const auto parts = split_url(current.url);
        if (parts && parts->scheme != "http" && parts->scheme != "https") {
            throw NetworkError(hop == 0
                                   ? "Only http and https addresses can be fetched: " + current.url
                                   : "Refused a redirect from " + request.url + " to " +
                                         current.url + " (only http and https are followed)");
        }
        HttpResponse response = send_once(current, map_url(current.url));
        const bool redirect = response.status == 301 || response.status == 302 ||
                              response.status == 303 || response.status == 307 ||
                              response.status == 308;
        const std::string location = response.header("location");
        // Returns the redirect answer itself when following is off or Location is missing.
        if (!request.follow_redirects || !redirect || location.empty()) return response;
        current.url = resolve_location(current.url, location);
        // 303 always switches to GET without a body, and 301 or 302 do so only after a POST; 307
        // and 308 keep the method and body.
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && current.method == "POST")) {
            current.method = "GET";
            current.body.clear();
        }
    }
    throw NetworkError("Too many redirects for " + request.url);
}

HttpResponse get(const std::string& url, double timeout, const Headers& headers) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.headers = headers;
    HttpResponse response = send(request);
    if (response.status >= 400) throw HttpStatusError(response.status, response.url);
    return response;
}

// The file is opened and truncated before any request, so a failed download leaves it empty or
// partly written.
void download_to_file(const std::string& url, const std::filesystem::path& target,
                      const Headers& headers, double stall_timeout, const BlockWritten& on_block) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + target.string());
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.timeout = stall_timeout;
    // Captures out by reference, which is safe because send returns before out goes away. Only 2xx
    // blocks reach this sink; error bodies stay in response.body.
    request.sink = [&](const HttpResponse& head, std::string_view block) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out) throw std::runtime_error("cannot write " + target.string());
        if (on_block) on_block(head, block.size());
    };
    const HttpResponse response = send(request);
    if (response.status >= 400) throw HttpStatusError(response.status, response.url);
    // Closing flushes the buffered data, so a late write failure is caught by the check that
    // follows.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + target.string());
}

// The first of the candidate paths that can be opened for reading wins; the result is computed
// once and kept by a thread-safe static initialisation.
std::string ca_bundle() {
    static const std::string bundle = [] {
        for (const char* p : {"/etc/ssl/certs/ca-certificates.crt",
                              "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
            if (std::FILE* f = std::fopen(p, "rb")) {
                std::fclose(f);
                return std::string(p);
            }
        }
        return std::string();
    }();
    return bundle;
}

void init_tls() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const std::string bundle = ca_bundle();
        // Exports the bundle only when SSL_CERT_FILE is unset; overwrite flag 0 also keeps an
        // existing value. Child processes inherit the variable.
        if (!bundle.empty() && !env_var("SSL_CERT_FILE")) {
            ::setenv("SSL_CERT_FILE", bundle.c_str(), 0);
        }
    });
}

}  // namespace djcore::net
