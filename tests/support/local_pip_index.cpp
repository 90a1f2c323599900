/*
 * add_wheel writes the given files into a folder under the temp dir, then zips them with python3
 * into a wheel with minimal dist-info. start registers two routes for each added wheel: a
 * simple-index page linking /files/<wheel>, and a route serving the wheel's bytes. It then starts
 * the server and sets PIP_INDEX_URL. Routes are made only in start, so wheels added afterwards are
 * not served.
 */
#include "support/local_pip_index.hpp"

#include <stdexcept>

#include "djcore/process/process.hpp"

namespace korvel_test {

namespace fs = std::filesystem;

void LocalPipIndex::add_wheel(const std::string& name, const std::string& version,
                              const std::map<std::string, std::string>& files,
                              const std::string& entry_points) {
    // A second add_wheel with the same name writes into the same folder, so files from the earlier
    // call stay in it. wheels_ keeps the latest file name.
    const fs::path content = dir_.path() / ("src-" + name);
    for (const auto& [inside, text] : files) write_text(content / inside, text);
    const std::string wheel = name + "-" + version + "-py3-none-any.whl";
    // The script reads out, name, version, src and entry from sys.argv[1:6]. It writes
    // entry_points.txt only when entry is non-empty, and RECORD is left empty.
    const auto r = djcore::process::_run(
        {"python3", "-c",
         "import os, sys, zipfile\n"
         "out, name, version, src, entry = sys.argv[1:6]\n"
         "with zipfile.ZipFile(out, 'w') as z:\n"
         "    for root, _, names in os.walk(src):\n"
         "        for n in names:\n"
         "            p = os.path.join(root, n)\n"
         "            z.write(p, os.path.relpath(p, src))\n"
         "    d = name + '-' + version + '.dist-info/'\n"
         "    z.writestr(d + 'METADATA', 'Metadata-Version: 2.1\\nName: %s\\nVersion: %s\\n'"
         " % (name, version))\n"
         "    z.writestr(d + 'WHEEL', 'Wheel-Version: 1.0\\nGenerator: test\\n"
         "Root-Is-Purelib: true\\nTag: py3-none-any\\n')\n"
         "    if entry:\n"
         "        z.writestr(d + 'entry_points.txt', entry)\n"
         "    z.writestr(d + 'RECORD', '')\n",
         (dir_.path() / wheel).string(), name, version, content.string(), entry_points});
    // A failed zip throws with python's standard error text.
    if (r.returncode != 0) throw std::runtime_error("could not zip the wheel: " + r.err);
    wheels_[name] = wheel;
}

void LocalPipIndex::start() {
    const fs::path dir = dir_.path();
    for (const auto& [name, wheel] : wheels_) {
        server_.server().Get(
            "/simple/" + name + "/", [wheel](const httplib::Request&, httplib::Response& res) {
                res.set_content(
                    "<html><body><a href=\"/files/" + wheel + "\">" + wheel + "</a></body></html>",
                    "text/html");
            });
        server_.server().Get(
            "/files/" + wheel,
            [data = read_text(dir / wheel)](const httplib::Request&, httplib::Response& res) {
                res.set_content(data, "application/octet-stream");
            });
    }
    server_.start();
    // PIP_INDEX_URL stays set until the object is destroyed, and ScopedEnv then restores its old
    // value.
    index_env_.emplace("PIP_INDEX_URL", server_.base() + "/simple/");
}

}  // namespace korvel_test
