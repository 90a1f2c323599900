#pragma once
// A web server on 127.0.0.1 (random port) for tests that stand in for web services.

#include <httplib.h>

#include <string>
#include <thread>

namespace korvel_test {

class LocalHttpServer {
  public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    // Starts listening; register handlers first.
    void start();
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace korvel_test
