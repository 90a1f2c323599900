#pragma once
// The pieces both collection files are made of: escaped attribute values, fixed decimals and
// indented element lines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace djcore::dj_export::detail {

// Escapes & < > " and ' for a double-quoted attribute value. Bytes that are not UTF-8 become
// U+FFFD and control characters XML 1.0 cannot carry are left out, so one odd title never
// makes a whole collection file unreadable.
std::string xml_escape(std::string_view text);

// `value` with exactly `decimals` digits after the point.
std::string fixed(double value, int decimals);

// An absolute path as a rekordbox Location: "file://localhost" and the UTF-8 bytes
// percent-encoded, leaving ASCII letters, digits and _ . - ~ / as they are.
std::string file_url(std::string_view absolute_path);

using Attrs = std::vector<std::pair<std::string, std::string>>;  // already escaped

// Builds the lines of one document: two blanks per level, one element per line.
class XmlLines {
  public:
    explicit XmlLines(std::string declaration);
    void open(int level, std::string_view name, const Attrs& attrs = {});
    void leaf(int level, std::string_view name, const Attrs& attrs = {});
    void close(int level, std::string_view name);
    // A line of its own, indented, for elements written inline.
    void raw(int level, std::string_view text);
    // Lines joined with a line feed; the text ends with one.
    std::string text() const;

    static std::string tag(std::string_view name, const Attrs& attrs, bool self_closing);

  private:
    std::vector<std::string> lines_;
};

}  // namespace djcore::dj_export::detail
