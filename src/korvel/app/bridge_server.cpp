#include "korvel/app/bridge_server.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "djcore/common/atomic_file.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/app/api.hpp"

namespace korvel {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// 24 random bytes become 48 lowercase hex characters, high nibble first, so byte 0xa3 gives "a3";
// a failing random source throws, which aborts construction of Impl.
std::string random_secret() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random source for the bridge secret");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Constant-time comparison: the secret must not leak through timing.
bool same_secret(const std::string& a, const std::string& b) {
    // Only a length mismatch returns early; equal-length inputs are always scanned in full, OR-ing
    // each byte pair's XOR so any difference leaves diff nonzero.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Splits on ';', strips leading spaces and returns the value of the first part starting with
// name=, so "a=1; kv_secret=xyz" gives "xyz"; no match gives an empty string.
std::string cookie_value(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(pos, end - pos);
        const auto start = part.find_first_not_of(' ');
        if (start != std::string::npos) part = part.substr(start);
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return "";
}

const char* mime_for(const std::string& name) {
    auto ends = [&](const char* ext) {
        const std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

}  // namespace

// Prefers the ui folder under src when its index.html exists, otherwise korvel/ui in the same
// resource directory; an error from the check counts as absent.
fs::path page_folder() {
    const fs::path checkout = djcore::tools::_resource_dir() / "src/korvel/ui";
    std::error_code ec;
    if (fs::exists(checkout / "index.html", ec)) return checkout;
    return djcore::tools::_resource_dir() / "korvel/ui";
}

struct BridgeServer::Impl {
    Api& api;
    fs::path ui;
    std::string secret = random_secret();
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Each connected page has its own event queue.
    struct Client {
        std::deque<std::string> events;
    };
    // m guards clients, every client's events and stopping; cv wakes the event streams on new
    // events or on stop.
    std::mutex m;
    std::condition_variable cv;
    std::list<std::shared_ptr<Client>> clients;
    bool stopping = false;

    Impl(Api& a, fs::path dir) : api(a), ui(std::move(dir)) {}

    bool host_ok(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        const std::string p = std::to_string(port);
        if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)
                return false;
        }
        return true;
    }

    // A header with the wrong value still falls back to the kv_secret cookie.
    bool secret_ok(const httplib::Request& req) const {
        if (req.has_header("X-KV-Secret") &&
            same_secret(req.get_header_value("X-KV-Secret"), secret))
            return true;
        return same_secret(cookie_value(req.get_header_value("Cookie"), "kv_secret"), secret);
    }

    // Queues under the lock and notifies after releasing it; streams that connect later never
    // receive this event.
    void broadcast(const std::string& event) {
        {
            std::lock_guard lock(m);
            for (auto& c : clients) c->events.push_back(event);
        }
        cv.notify_all();
    }

    void routes() {
        // An idle keep-alive connection holds a server thread until it times out, and stopping
        // waits for it: keep that short so closing the window ends the program at once.
        server.set_keep_alive_timeout(1);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!host_ok(req)) {
                res.status = 403;
                res.set_content("Refused: foreign host or origin.", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Opening the page with the secret in its address sets the cookie for the rest.
            const bool opening = req.path == "/" && req.has_param("k") &&
                                 same_secret(req.get_param_value("k"), secret);
            if (!opening && !secret_ok(req)) {
                res.status = 403;
                res.set_content("Refused: this address only answers the Korvel DJ page.",
                                "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            serve_file("index.html", res);
            // The cookie carries the server's own secret, not the k value, so a request that
            // reached here by cookie with a wrong k still gets the right one.
            if (req.has_param("k")) {
                res.set_header("Set-Cookie",
                               "kv_secret=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
            }
        });
        // One path segment of letters, digits, underscores and hyphens with one of five suffixes,
        // so no slash or .. reaches serve_file.
        server.Get(R"(/([A-Za-z0-9_-]+\.(?:js|css|svg|png|html)))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       serve_file(req.matches[1], res);
                   });

        server.Post(R"(/api/([A-Za-z0-9_]+))", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
            Json args = Json::array();
            try {
                if (!req.body.empty()) args = Json::parse(req.body);
                if (!args.is_array()) throw ApiError(400, "The arguments must be a JSON array.");
                const Json result = api.call(req.matches[1], args);
                // Invalid UTF-8 in the result is replaced instead of making dump throw.
                res.set_content(Json{{"ok", true}, {"result", result}}.dump(
                                    -1, ' ', false, Json::error_handler_t::replace),
                                "application/json");
            } catch (const ApiError& e) {
                res.status = e.code;
                res.set_content(Json{{"ok", false}, {"error", e.what()}}.dump(),
                                "application/json");
            } catch (const Json::exception& e) {
                res.status = 400;
                res.set_content(
                    Json{{"ok", false}, {"error", std::string("Bad request: ") + e.what()}}.dump(),
                    "application/json");
            } catch (const std::exception& e) {
                res.status = 500;
                res.set_content(Json{{"ok", false}, {"error", e.what()}}.dump(),
                                "application/json");
            }
        });

        server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
            // The queue is registered before answering, so every event broadcast from here on
            // reaches this stream.
            auto client = std::make_shared<Client>();
            {
                std::lock_guard lock(m);
                clients.push_back(client);
            }
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, client](size_t, httplib::DataSink& sink) {
                    std::unique_lock lock(m);
                    // Wakes on an event or on stopping, or after 15 seconds; a timeout with an
                    // empty queue sends a keep-alive comment, and returning false on stopping ends
                    // the stream so shutdown is not held up.
                    cv.wait_for(lock, std::chrono::seconds(15),
                                [&] { return stopping || !client->events.empty(); });
                    if (stopping) return false;
                    std::string out;
                    while (!client->events.empty()) {
                        out += "data: " + client->events.front() + "\n\n";
                        client->events.pop_front();
                    }
                    lock.unlock();
                    if (out.empty()) out = ": keep-alive\n\n";
                    return sink.write(out.data(), out.size());
                },
                [this, client](bool) {
                    std::lock_guard lock(m);
                    clients.remove(client);
                });
        });
    }

    // Any read failure, a missing file included, answers 404.
    void serve_file(const std::string& name, httplib::Response& res) {
        try {
            res.set_content(djcore::read_file(ui / name), mime_for(name));
            res.set_header("Cache-Control", "no-store");
        } catch (const std::exception&) {
            res.status = 404;
            res.set_content("Not found.", "text/plain");
        }
    }
};

BridgeServer::BridgeServer(Api& api, fs::path ui_dir)
    : impl_(std::make_unique<Impl>(api, std::move(ui_dir))) {
    impl_->routes();
    // The sink holds a raw Impl pointer; the destructor detaches it before Impl is freed.
    api.attach([impl = impl_.get()](const std::string& event) { impl->broadcast(event); });
}

BridgeServer::~BridgeServer() {
    impl_->api.attach(nullptr);
    stop();
}

void BridgeServer::start(int port) {
    // Port 0 asks for any free loopback port and records the one given; either kind of failed bind
    // leaves a port not above 0 and throws.
    impl_->port = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1") : port;
    if (port != 0 && !impl_->server.bind_to_port("127.0.0.1", port)) impl_->port = -1;
    if (impl_->port <= 0) throw std::runtime_error("Could not open a local port for the page.");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Setting stopping under the lock first makes every waiting stream return false on waking;
// joinable keeps a second call, as from the destructor, or a never-started server from joining.
void BridgeServer::stop() {
    {
        std::lock_guard lock(impl_->m);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int BridgeServer::port() const {
    return impl_->port;
}
const std::string& BridgeServer::secret() const {
    return impl_->secret;
}
// The address carries the secret as k, which the root route turns into the cookie.
std::string BridgeServer::page_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?k=" + impl_->secret;
}

}  // namespace korvel
