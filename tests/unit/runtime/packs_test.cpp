// Installing runtime packs from a local packs server: dependencies first, nothing fetched twice,
// old files of another version removed, progress from the manifest's size when the server
// sends no length, and every failed install leaving the installed packs as they were.

#include "korvel/runtime/packs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "djcore/common/atomic_file.hpp"
#include "djcore/net/http.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "support/local_http.hpp"
#include "support/temp_home.hpp"
#include "unit/runtime/pack_archive.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = korvel::runtime;
using korvel_test::PackMember;
using nlohmann::json;

// Fixture for the packs tests. A local HTTP server plays the packs server and serves `manifest` as
// it stands at each request. Every request is recorded in `requests` and every line ensure()
// reports is recorded in `log`, both under `mutex`, because the server's handlers and the ensure
// callbacks may run on other threads.
class Packs : public korvel_test::TempHomeTest {
  protected:
    // Both routes are registered before server.start(). The host map is emptied and the cached
    // manifest dropped, so each test starts with nothing remembered from an earlier one.
    Packs() {
        auto& s = server.server();
        // The packs folder, directly or in a folder per system (the product's address).
        s.Get(R"(/packs/(?:[\w.-]+/)?manifest\.json)",
              [this](const httplib::Request&, httplib::Response& res) {
                  // Recorded as the bare name so that request comparisons match whether or not the
                  // optional per-system folder was in the path.
                  note("manifest.json");
                  res.set_content(manifest.dump(), "application/json");
              });
        s.Get(R"(/packs/(?:[\w.-]+/)?([\w.-]+\.tar\.gz))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  // The regex's one capture is the archive's file name without any folder, so only
                  // archives that offer() wrote into `served` are found.
                  const std::string name = req.matches[1];
                  note(name);
                  // Shared ownership keeps the body alive after the handler returns, because
                  // httplib calls the chunk provider later, once for each chunk.
                  const auto body =
                      std::make_shared<std::string>(djcore::read_file(served.path() / name));
                  // With set_content the response carries a length; the chunked branch below
                  // deliberately sends none.
                  if (!chunked) {
                      res.set_content(*body, "application/gzip");
                      return;
                  }
                  // No length: the body in 100000-byte chunks.
                  res.set_chunked_content_provider(
                      "application/gzip", [body](std::size_t offset, httplib::DataSink& sink) {
                          // `offset` counts the bytes already sent. For a 250000-byte body the
                          // calls write 100000 bytes at 0, 100000 at 100000 and 50000 at 200000,
                          // then the call at 250000 ends the stream.
                          if (offset >= body->size()) {
                              sink.done();
                          } else {
                              sink.write(body->data() + offset,
                                         std::min<std::size_t>(100000, body->size() - offset));
                          }
                          // The provider returns true on every call, including the final one, so
                          // httplib never treats the stream as failed.
                          return true;
                      });
              });
        server.start();
        djcore::net::set_host_map({}, true);
        rt::forget_manifest();
    }
    // Undoes the constructor's resets so that neither a cached manifest nor a host map carries
    // over into the next test.
    ~Packs() override {
        rt::forget_manifest();
        djcore::net::set_host_map({}, false);
    }
    void note(const std::string& what) {
        std::lock_guard lock(mutex);
        requests.push_back(what);
    }
    // Serves `members` as the pack's archive and lists it in the manifest.
    void offer(const std::string& name, const std::string& version,
               const std::vector<PackMember>& members, const std::vector<std::string>& paths) {
        // Each version gets its own file name, so re-offering a pack leaves the older archive in
        // `served` alongside the new one.
        const std::string file = name + "-" + version + ".tar.gz";
        korvel_test::write_tgz(served.path() / file, members);
        json entry = {{"name", name},
                      {"version", version},
                      {"size", fs::file_size(served.path() / file)},
                      {"url", file},
                      {"sha256", korvel_test::openssl_sha256(served.path() / file)},
                      {"title", "The " + name + " pack"},
                      {"paths", paths}};
        // Offering an already listed name overwrites its entry in place. The manifest therefore
        // keeps one entry per name; for example python 3.12.1 replaces 3.11.7 at the same index.
        for (auto& e : manifest["packs"]) {
            if (e["name"] == name) {
                e = entry;
                return;
            }
        }
        manifest["packs"].push_back(entry);
    }
    // Returns rt::ensure's verdict and appends each reported line to `log` under the mutex.
    bool ensure(const std::string& name) {
        return rt::ensure(name, [this](const std::string& l) {
            std::lock_guard lock(mutex);
            log.push_back(l);
        });
    }
    std::string whole_log() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& l : log) out += l + "\n";
        return out;
    }
    bool logged(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // Counts the requests for one path; the shared-download test expects 1 for "python-1.tar.gz".
    std::size_t asked(const std::string& what) {
        std::lock_guard lock(mutex);
        return std::count(requests.begin(), requests.end(), what);
    }
    fs::path runtime() const { return djcore::tools::RUNTIME_DIR(); }

    korvel_test::LocalHttpServer server;
    korvel_test::TempDir served;
    // Sets the variable to empty for the whole fixture; each test then sets its own value in a
    // narrower ScopedEnv.
    korvel_test::ScopedEnv packs_url{"KORVEL_PACKS_URL", ""};
    json manifest = {{"packs", json::array()}};
    // Read by the archive handler on every request, so a test sets it before calling ensure().
    bool chunked = false;
    std::mutex mutex;
    std::vector<std::string> requests, log;
};

// old.txt is absent from the later python version, which lets the test show that files of the
// replaced version are removed.
const std::vector<PackMember> PYTHON_1 = {{"python/bin/python3", 'f', "#!/bin/sh\n", 0755},
                                          {"python/old.txt", 'f', "old"}};
// Mimics an environment built on another machine: the configuration and the interpreter link name
// the maker's paths, which the install is expected to point into the runtime folder.
const std::vector<PackMember> STEMS_1 = {
    {"envs/stems/pyvenv.cfg", 'f', "home = /Users/maker/python/bin\ncommand = x\n"},
    {"envs/stems/bin/python", 'l', "/Users/maker/python/bin/python3"},
    {"envs/stems/lib/demucs.py", 'f', "print('demucs')\n"}};

TEST_F(Packs, DependenciesFirstNothingFetchedTwiceAndANewVersionReplacesTheOld) {
    // No trailing slash here, while the progress test uses one, so both forms of the address are
    // exercised.
    korvel_test::ScopedEnv url("KORVEL_PACKS_URL", server.base() + "/packs");
    offer("python", "3.11.7", PYTHON_1, {"python"});
    offer("stems", "1", STEMS_1, {"envs/stems"});

    // Only stems is requested, yet python must end up installed too, and its "installed" line must
    // come before the stems download line. The tiny archive shows as "0 MB".
    ASSERT_TRUE(ensure("stems")) << whole_log();
    EXPECT_EQ(rt::installed(),
              (std::map<std::string, std::string>{{"python", "3.11.7"}, {"stems", "1"}}));
    EXPECT_LT(std::find(log.begin(), log.end(), "The python pack installed."),
              std::find(log.begin(), log.end(), "Downloading The stems pack (0 MB)…"));
    // Only a home line naming the runtime's python/bin remains; the maker's home and command lines
    // are gone.
    EXPECT_EQ(korvel_test::read_text(runtime() / "envs/stems/pyvenv.cfg"),
              "home = " + (runtime() / "python/bin").string() + "\n");
    EXPECT_EQ(fs::read_symlink(runtime() / "envs/stems/bin/python"),
              runtime() / "python/bin/python3");
    EXPECT_TRUE(fs::is_empty(runtime() / "downloads"));

    // Installed at the manifest's versions: only the manifest is asked for.
    rt::forget_manifest();
    // With both packs already at the manifest's versions, the second ensure fetches the manifest
    // and nothing else.
    requests.clear();
    ASSERT_TRUE(ensure("stems")) << whole_log();
    EXPECT_EQ(requests, std::vector<std::string>{"manifest.json"});

    offer("python", "3.12.1", {{"python/bin/python3", 'f', "#!/bin/sh\n", 0755}}, {"python"});
    rt::forget_manifest();
    ASSERT_TRUE(ensure("python")) << whole_log();
    EXPECT_FALSE(fs::exists(runtime() / "python/old.txt"));
    EXPECT_EQ(rt::installed()["python"], "3.12.1");
    EXPECT_EQ(rt::status()["packs"]["python"]["version"], "3.12.1");
}

TEST_F(Packs, ProgressFollowsTheManifestSizeWhenTheServerSendsNoLength) {
    korvel_test::ScopedEnv url("KORVEL_PACKS_URL", server.base() + "/packs/");
    std::mt19937 random(7);
    // 3 MiB of random bytes barely compress, so the archive ends up a little over 3 MiB, which is
    // more than three 1 MiB progress steps.
    std::string noise(3 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    offer("models-uvr", "2", {{"models/uvr/model.onnx", 'f', noise}}, {"models/uvr"});
    chunked = true;
    ASSERT_TRUE(ensure("models-uvr")) << whole_log();
    const double size = manifest["packs"][0]["size"].get<double>();
    std::vector<std::string> lines;
    for (const auto& l : log) {
        if (l.starts_with("  … ")) lines.push_back(l);
    }
    // Builds the expected progress line: the percentage is truncated by int() and the megabytes
    // are rounded. If size were 3150000, got = 1048576 gives 33% and "(1 of 3 MB)".
    const auto line = [&](double got) {
        return "  … " + std::to_string(int(100 * got / size)) + "%  (" +
               std::to_string(int(std::lround(got / 1e6))) + " of " +
               std::to_string(int(std::lround(size / 1e6))) + " MB)";
    };
    // Exactly one line after each whole MiB received plus a final 100% line, and no others, even
    // though the server sent no length.
    EXPECT_EQ(lines,
              (std::vector<std::string>{line(1 << 20), line(2 << 20), line(3 << 20), line(size)}));
}

TEST_F(Packs, FailedInstallsLeaveTheInstalledPacksAsTheyWere) {
    korvel_test::ScopedEnv url("KORVEL_PACKS_URL", server.base() + "/packs");
    offer("python", "1", PYTHON_1, {"python"});
    ASSERT_TRUE(ensure("python")) << whole_log();
    // Sits beside the runtime folder as the target that hostile paths aim at; it must survive
    // every case.
    korvel_test::write_text(home() / "canary/keep.txt", "keep");
    // Snapshot of the install record, compared after each failed case.
    const std::string before = korvel_test::read_text(runtime() / "installed.json");

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string line;
    };
    // The changes accumulate: each case edits the manifest as the previous case left it.
    const std::vector<Case> cases = {
        {"corrupt download",
         [&] {
             offer("python", "2", PYTHON_1, {"python"});
             // 64 zeros cannot match the served archive's digest.
             manifest["packs"][0]["sha256"] = std::string(64, '0');
         },
         "Download was corrupt (checksum mismatch) — please try again."},
        {"hostile archive",
         [&] {
             offer("python", "2", {{"python/x", 'f', "x"}, {"../../canary/x", 'f', "x"}},
                   {"python"});
         },
         "Installing python failed: Refused archive member '../../canary/x': it climbs out of "
         "the runtime folder with \"..\""},
        {"unsafe path",
         [&] {
             // The archive itself is fine; only the manifest's path list names a location outside
             // the runtime folder.
             offer("python", "3", PYTHON_1, {"python", "../../canary"});
         },
         "Installing python failed: the manifest lists the unsafe path '../../canary'"},
        {"unsafe version",
         [&] {
             offer("python", "3", PYTHON_1, {"python"});
             manifest["packs"][0]["version"] = "../4";
         },
         "Installing python failed: the manifest gives the version '../4'"},
        {"unknown pack", [] {}, "Unknown component 'nothing'."},
    };
    for (const auto& c : cases) {
        c.change();
        // Dropped so that each case's edited manifest is fetched fresh.
        rt::forget_manifest();
        log.clear();
        EXPECT_FALSE(ensure(std::string(c.what) == "unknown pack" ? "nothing" : "python"));
        EXPECT_TRUE(logged(c.line)) << c.what << ": " << (log.empty() ? "" : log.back());
        // After every failure, version 1 must remain recorded and unpacked, and nothing may appear
        // in or vanish from the canary folder.
        EXPECT_EQ(korvel_test::read_text(runtime() / "installed.json"), before) << c.what;
        EXPECT_EQ(korvel_test::read_text(runtime() / "python/old.txt"), "old") << c.what;
        EXPECT_EQ(korvel_test::read_text(home() / "canary/keep.txt"), "keep") << c.what;
        EXPECT_FALSE(fs::exists(home() / "canary/x")) << c.what;
    }
}

TEST_F(Packs, ADeadSourceFallsThroughAndTwoThreadsShareOneDownload) {
    // The product's server is reached through the host map; the variable names a dead port.
    korvel_test::ScopedEnv url("KORVEL_PACKS_URL", "http://127.0.0.1:9/packs/");
    // Index 1 is taken as the product's address, while the variable above names a port where
    // nothing answers.
    const std::string product = rt::pack_base_candidates()[1];
    const auto host_end = product.find('/', 8);
    djcore::net::set_host_map({{product.substr(8, host_end - 8), server.base()}}, true);
    EXPECT_EQ(product.substr(host_end, 7), "/packs/");
    offer("python", "1", PYTHON_1, {"python"});

    std::thread other([&] { EXPECT_TRUE(ensure("python")); });
    EXPECT_TRUE(ensure("python"));
    other.join();
    EXPECT_EQ(asked("python-1.tar.gz"), 1u);
    EXPECT_EQ(rt::installed()["python"], "1");
}

}  // namespace
