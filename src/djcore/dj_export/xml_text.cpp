/*
 * Turns raw strings into pieces of XML text and collects them as indented lines. xml_escape and
 * file_url produce attribute values, and fixed formats numbers. XmlLines::tag builds one element
 * from a name and attribute pairs, which it writes exactly as given. open, leaf, close and raw
 * each append one indented line after the declaration line that the constructor stores, and text
 * joins all the lines.
 */
#include "djcore/dj_export/xml_text.hpp"

#include <fmt/format.h>

#include "djcore/common/utf8.hpp"

namespace djcore::dj_export::detail {

std::string xml_escape(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    // Works byte by byte on the repaired text. Multi-byte UTF-8 sequences reach the default branch
    // untouched, because each of their bytes is 0x80 or above and so passes the control-character
    // test.
    for (const char c : valid) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    break;
                out.push_back(c);
        }
    }
    return out;
}

std::string fixed(double value, int decimals) {
    // The precision is passed as a nested argument, so fixed(127.999, 2) gives "128.00".
    return fmt::format("{:.{}f}", value, decimals);
}

std::string file_url(std::string_view absolute_path) {
    std::string out = "file://localhost";
    for (const char c : absolute_path) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                           (u >= '0' && u <= '9') || c == '_' || c == '.' || c == '-' || c == '~' ||
                           c == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out += fmt::format("%{:02X}", u);
        }
    }
    return out;
}

XmlLines::XmlLines(std::string declaration) {
    lines_.push_back(std::move(declaration));
}

std::string XmlLines::tag(std::string_view name, const Attrs& attrs, bool self_closing) {
    std::string t = "<" + std::string(name);
    // Attributes come out in vector order and are not escaped here, e.g. tag("TRACK", {{"Name",
    // "x"}}, true) gives <TRACK Name="x"/>.
    for (const auto& [k, v] : attrs) t += " " + k + "=\"" + v + "\"";
    t += self_closing ? "/>" : ">";
    return t;
}

void XmlLines::open(int level, std::string_view name, const Attrs& attrs) {
    raw(level, tag(name, attrs, false));
}

void XmlLines::leaf(int level, std::string_view name, const Attrs& attrs) {
    raw(level, tag(name, attrs, true));
}

void XmlLines::close(int level, std::string_view name) {
    raw(level, "</" + std::string(name) + ">");
}

void XmlLines::raw(int level, std::string_view text) {
    // The indent is level × 2 blanks, so level 3 gives six.
    lines_.push_back(std::string(static_cast<std::size_t>(level) * 2, ' ') + std::string(text));
}

std::string XmlLines::text() const {
    std::string out;
    // The declaration is the first stored line, so the output starts with it even when no element
    // was added.
    for (const auto& l : lines_) out += l + "\n";
    return out;
}

}  // namespace djcore::dj_export::detail
