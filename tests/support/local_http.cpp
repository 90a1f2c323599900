#include "support/local_http.hpp"

#include <chrono>
#include <stdexcept>

namespace korvel_test {

LocalHttpServer::LocalHttpServer() = default;

void LocalHttpServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // start returns only after is_running, so a request sent right away finds a listener.
    if (port_ <= 0) throw std::runtime_error("could not bind a local test server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvel_test
