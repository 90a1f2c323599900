#pragma once
// Independent readers for what the export writes: Python's ElementTree for the XML files and
// mutagen for the ID3 frames, both from the system's own Python.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace korvel_test::dj_export {

// The document as {"tag", "attrs": [[name, value] …] in file order, "children": […]}.
nlohmann::json parse_xml(const std::filesystem::path& file);

// Every GEOB frame of the file's ID3 tag: [{"desc", "mime", "encoding", "data_hex"}], plus the
// tag's major version under "version".
nlohmann::json read_geobs(const std::filesystem::path& mp3);

// The value of attribute `name` of a parsed element; throws when it is missing.
std::string attr(const nlohmann::json& element, const std::string& name);
// Attribute names of a parsed element in file order.
std::vector<std::string> attr_names(const nlohmann::json& element);

}  // namespace korvel_test::dj_export
