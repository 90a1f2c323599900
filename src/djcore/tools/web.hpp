#pragma once
// Web page and file downloads for the engine, through the one HTTP client.

#include <string>

namespace djcore::tools {

// GET with User-Agent "Mozilla/5.0", 30 s, redirects followed; the body as UTF-8 text (bad
// bytes replaced). Network errors and error statuses throw.
std::string _fetch(const std::string& url);
// The same request; the raw body bytes.
std::string _fetch_bytes(const std::string& url, double timeout = 30.0);

}  // namespace djcore::tools
