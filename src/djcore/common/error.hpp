#pragma once
// The engine's one error base: every failure the engine raises says what kind it is, so a
// caller can act on it (wait and retry a busy database, tell the user a file is damaged, offer
// to install a missing tool) without reading the message. JobCancelled stays outside this
// family on purpose: per-track handlers catch std::exception and must never swallow a stop.

#include <stdexcept>
#include <string>
#include <string_view>

namespace djcore {

enum class ErrorKind {
    NotFound,    // a file, program, playlist or page that is not there
    Refused,     // an edit or request that is not allowed now (Mixxx running, 403)
    Busy,        // someone else holds it (a locked database); worth retrying later
    Malformed,   // input or a stored file that cannot be read (damaged pdb, bad blob)
    ToolFailed,  // an external program or service failed or timed out
    Failed,      // anything else
};

std::string_view kind_text(ErrorKind kind);

class Error : public std::runtime_error {
  public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

  private:
    ErrorKind kind_;
};

}  // namespace djcore
