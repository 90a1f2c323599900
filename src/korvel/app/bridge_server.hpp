#pragma once
// The page's way in: an HTTP server on 127.0.0.1 that serves the page, runs bridge operations
// (POST /api/<operation> with a JSON array of arguments) and streams events (GET /events, as
// Server-Sent Events). Every request must carry the per-launch secret — as the cookie set when
// the page is opened with it, or as the X-KV-Secret header — and name our own host; a foreign
// Host or Origin (another web page in the user's browser) is refused.

#include <filesystem>
#include <memory>
#include <string>

namespace korvel {

class Api;

class BridgeServer {
  public:
    BridgeServer(Api& api, std::filesystem::path ui_dir);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds 127.0.0.1 (port 0: any free port) and serves on a background thread.
    void start(int port = 0);
    void stop();
    int port() const;
    const std::string& secret() const;
    // The address that opens the page: it carries the secret once, then a cookie does.
    std::string page_url() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The page folder: "ui" next to the shell's sources in a checkout, or inside the resource folder.
std::filesystem::path page_folder();

}  // namespace korvel
