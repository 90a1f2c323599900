/*
 * Reads export output without using the exporter's own code. Each reader runs a short script
 * through /usr/bin/python3, passes the file path as its only argument and parses the JSON the
 * script prints. parse_xml and read_geobs differ only in their script. attr and attr_names then
 * work on the tree that parse_xml returns.
 */
#include "unit/dj_export/export_support.hpp"

#include <stdexcept>

#include "djcore/process/process.hpp"

namespace korvel_test::dj_export {

namespace {

nlohmann::json run_python(const std::string& script, const std::filesystem::path& file) {
    const auto r = djcore::process::_run({"/usr/bin/python3", "-c", script, file.string()});
    // A nonzero exit throws with the script's stderr, so a failing test shows the Python error
    // rather than a JSON parse error on empty output.
    if (r.returncode != 0) throw std::runtime_error("python failed: " + r.err);
    return nlohmann::json::parse(r.out);
}

}  // namespace

nlohmann::json parse_xml(const std::filesystem::path& file) {
    // Attributes are kept as [name, value] pairs rather than as an object, so their order in the
    // file survives for attr_names and the tests' order checks.
    static const std::string script = R"PY(
import json, sys
import xml.etree.ElementTree as ET
def conv(e):
    return {"tag": e.tag, "attrs": [[k, v] for k, v in e.attrib.items()],
            "children": [conv(c) for c in e]}
print(json.dumps(conv(ET.parse(sys.argv[1]).getroot())))
)PY";
    return run_python(script, file);
}

nlohmann::json read_geobs(const std::filesystem::path& mp3) {
    static const std::string script = R"PY(
import json, sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
frames = [{"desc": f.desc, "mime": f.mime, "encoding": int(f.encoding), "filename": f.filename,
           "data_hex": f.data.hex()} for f in t.getall("GEOB")]
print(json.dumps({"version": t.version[1], "frames": frames}))
)PY";
    return run_python(script, mp3);
}

std::string attr(const nlohmann::json& element, const std::string& name) {
    for (const auto& kv : element["attrs"]) {
        // A linear scan that returns the first pair with that name; a missing name falls through
        // to the throw, which names the element's tag.
        if (kv[0] == name) return kv[1];
    }
    throw std::runtime_error("no attribute " + name + " on " + element["tag"].get<std::string>());
}

std::vector<std::string> attr_names(const nlohmann::json& element) {
    std::vector<std::string> out;
    for (const auto& kv : element["attrs"]) out.push_back(kv[0]);
    return out;
}

}  // namespace korvel_test::dj_export
