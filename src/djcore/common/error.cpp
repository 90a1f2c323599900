/*
 * Gives each ErrorKind a short lowercase word for use in messages.
 */
#include "djcore/common/error.hpp"

namespace djcore {

std::string_view kind_text(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound:
            return "not found";
        case ErrorKind::Refused:
            return "refused";
        case ErrorKind::Busy:
            return "busy";
        case ErrorKind::Malformed:
            return "malformed";
        case ErrorKind::ToolFailed:
            return "tool failed";
        case ErrorKind::Failed:
            return "failed";
    }
    // A value outside the listed kinds gets the same text as Failed.
    return "failed";
}

}  // namespace djcore
