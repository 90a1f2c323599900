#include <gtest/gtest.h>

#include <httplib.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "djcore/deezer/token.hpp"
#include "djcore/process/process.hpp"
#include "korvel/app/api.hpp"
#include "korvel/app/bridge_server.hpp"
#include "korvel/constants.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_home.hpp"

using namespace korvel;
using Json = nlohmann::json;
namespace fs = std::filesystem;

class Bridge : public korvel_test::TempHomeTest {
  protected:
    // The server is built from api, which is declared before it, and is started before the client
    // is made so that port() is already known.
    Bridge() : server(api, page_folder()) {
        server.start();
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        // A 30-second read timeout covers operations that run before they answer.
        client->set_read_timeout(30, 0);
    }
    httplib::Headers with_secret() const { return {{"X-KV-Secret", server.secret()}}; }
    // Checks the status against want_status and returns the parsed body. Refusals are parsed too,
    // since they also answer in JSON. When no response arrives, it returns an empty Json.
    Json post(const std::string& op, const Json& args, int want_status = 200) {
        auto res =
            client->Post(("/api/" + op).c_str(), with_secret(), args.dump(), "application/json");
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, want_status) << res->body;
        return Json::parse(res->body);
    }
    // Takes the page's place as the listener. The recorder is a member declared before the Api,
    // so the job's dispatcher can never write into it after a test body's locals are gone.
    void record_events() {
        // Each event arrives as JSON text with "kind" and "payload", which are split for the
        // recorder.
        api.attach([this](const std::string& event) {
            const Json e = Json::parse(event);
            events.sink()(e["kind"].get<std::string>(), e["payload"]);
        });
    }
    // Every recorded event from `from` on, as one searchable text.
    std::string events_text(std::size_t from = 0) const {
        // Works on a copy of the events taken now. Passing the count taken before a start limits
        // the search to that start's events.
        const auto all = events.events();
        std::string text;
        for (std::size_t i = from; i < all.size(); ++i) text += all[i].second.dump() + "\n";
        return text;
    }

    korvel_test::EventRecorder events;
    Api api;
    // Members are destroyed in reverse order, so the client and then the server go before api.
    BridgeServer server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(Bridge, RequestsWithoutTheSecretOrFromForeignPagesAreRefused) {
    // Each of these is refused with 403: no secret, the page without its key, a wrong key, and a
    // foreign Origin or Host even when the secret is sent.
    EXPECT_EQ(client->Post("/api/get_state", "[]", "application/json")->status, 403);
    EXPECT_EQ(client->Get("/")->status, 403);
    EXPECT_EQ(client->Get("/?k=wrong")->status, 403);
    httplib::Headers foreign_origin = with_secret();
    foreign_origin.emplace("Origin", "https://evil.example");
    EXPECT_EQ(client->Post("/api/get_state", foreign_origin, "[]", "application/json")->status,
              403);
    httplib::Headers foreign_host = with_secret();
    foreign_host.emplace("Host", "evil.example");
    EXPECT_EQ(client->Post("/api/get_state", foreign_host, "[]", "application/json")->status, 403);

    // Opening the page with the key sets the cookie that carries every later request.
    auto page = client->Get(("/?k=" + server.secret()).c_str());
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Korvel DJ</title>"), std::string::npos);
    const std::string cookie = page->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    // Only the name=value part before the first ';' is sent back, as a browser would send the
    // cookie.
    auto js = client->Get("/app.js", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    EXPECT_EQ(js->status, 200);
    // A path leaving the page folder answers 404 even with the secret.
    EXPECT_EQ(client->Get("/../settings.json", with_secret())->status, 404);
}

TEST_F(Bridge, OperationsAnswerAndUnknownOnesAreErrors) {
    const Json state = post("get_state", Json::array())["result"];
    EXPECT_EQ(state["app"], APP_NAME);
    EXPECT_EQ(state["profile"], "djready");
    // A fresh home reports the djready profile and 14 step keys.
    EXPECT_EQ(state["step_keys"].size(), 14u);
    // _emit answers 404 like any unknown name, so it cannot be reached through the bridge.
    EXPECT_EQ(post("_emit", Json::array(), 404)["ok"], false);
    EXPECT_EQ(post("no_such_thing", Json::array(), 404)["ok"], false);
    // A number where text is needed is a 400 refusal, not a 404.
    EXPECT_EQ(post("classify_input", Json::array({42}), 400)["ok"], false);
    EXPECT_EQ(post("beatgrid_ready", Json::array())["result"], false);
    EXPECT_EQ(post("bc_open", Json::array({"x"}))["result"]["error"],
              "No tracks with a beatgrid found in Mixxx for this set.\n\nAdd the set to Mixxx "
              "first (process it with this app) and/or make a beatgrid.");
    EXPECT_EQ(post("bc_state", Json::array())["result"],
              (Json{{"tracks", Json::array()}, {"busy", nullptr}}));
    // The tempo lock is built in; without the analyzer a scan says how to get it.
    EXPECT_EQ(post("bc_drift_scan", Json::array({Json::array()}))["result"]["error"],
              "The beatgrid analyzer isn't installed yet. Run “Beatgrid + cues” on a set first so "
              "the analyzer installs itself.");

    // An invalid option value is refused with 400 and a message listing the allowed sources.
    EXPECT_EQ(post("set_settings", Json::array({{{"source", "spotify"}}}), 400)["error"],
              "Not saved: \"source\" must be one of: deezer, youtube.");
    // Changing a single option moves the profile to "custom".
    const Json after = post("set_settings", Json::array({{{"opt_master", false}}}))["result"];
    EXPECT_EQ(after["profile"], "custom");
    EXPECT_EQ(post("apply_profile", Json::array({"stems"}))["result"]["profile"], "stems");
    // Applying the "stems" profile is written to the settings file; opt_stems must read back true.
    const Json saved = Json::parse(korvel_test::read_text(SETTINGS_PATH()));
    EXPECT_EQ(saved["opt_stems"], true);
    // The grid tool starts a job (which then says the analyzer is missing in this build).
    EXPECT_EQ(post("start_beatgrid", Json::array({(home() / "Set").string()}))["result"], true);
}

TEST_F(Bridge, ClassifiesTheInputBox) {
    fs::create_directories(home() / "Music/Friday");
    fs::create_directories(home() / "Music/Other");
    const std::string friday = (home() / "Music/Friday").string();
    // Whitespace-only input counts as empty.
    EXPECT_EQ(api.classify_input("  \n ")["mode"], "empty");
    const Json local = api.classify_input(friday);
    EXPECT_EQ(local["mode"], "local");
    // A single folder takes its own name as the default set name.
    EXPECT_EQ(local["default_name"], "Friday");
    EXPECT_EQ(local["mixed"], false);
    // A folder plus a line that is not a path marks the input as mixed.
    EXPECT_EQ(api.classify_input(friday + "\nBicep - Glue")["mixed"], true);
    // Two folders give no single name. rfind at position 0 checks that the default starts with
    // "Set ".
    EXPECT_EQ(api.classify_input(friday + "\n" + (home() / "Music/Other").string())["default_name"]
                  .get<std::string>()
                  .rfind("Set ", 0),
              0u);
    // A Spotify album link needs no name, while a bare YouTube link does.
    EXPECT_EQ(api.classify_input("https://open.spotify.com/album/abc")["needs_name"], false);
    const Json yt = api.classify_input("https://youtu.be/x");
    EXPECT_EQ(yt["mode"], "links");
    EXPECT_EQ(yt["needs_name"], true);
}

TEST_F(Bridge, TheDeezerTokenIsStoredPrivatelyAndNeverEchoed) {
    korvel_test::ScopedEnv no_env("DEEZER_ARL", std::nullopt);
    // The leading and trailing spaces are trimmed, and the token is saved with a trailing newline.
    const Json r = post("save_arl", Json::array({"  secret-token-123  "}))["result"];
    EXPECT_EQ(r, (Json{{"arl", true}, {"ok", true}}));
    const fs::path file = djcore::deezer::arl_file();
    EXPECT_EQ(korvel_test::read_text(file), "secret-token-123\n");
    // The token file must be readable and writable by the owner only, with no group or other bits.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The state's whole JSON must not contain the token text.
    EXPECT_EQ(post("get_state", Json::array()).dump().find("secret-token"), std::string::npos);
    // Sending null clears the token: arl turns false and the file is removed.
    EXPECT_EQ(post("save_arl", Json::array({nullptr}))["result"]["arl"], false);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Bridge, AJobStartedThroughTheBridgeStreamsItsEventsUntilDone) {
    std::mutex m;
    std::string stream;
    std::atomic<bool> stop{false};
    // The event stream is read on its own thread and client, because Get blocks until the callback
    // returns false.
    std::thread reader([&] {
        httplib::Client sse("127.0.0.1", server.port());
        sse.set_read_timeout(60, 0);
        sse.Get("/events", with_secret(), [&](const char* data, size_t n) {
            std::lock_guard lock(m);
            stream.append(data, n);
            // The buffer is filled under the mutex. Reading stops once a "done" event is in it, or
            // when stop is set.
            return !stop.load() && stream.find("\"kind\":\"done\"") == std::string::npos;
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the page is listening
    korvel_test::TempDir in;
    korvel_test::make_tone(in.path() / "a.mp3", 1.0);
    // Every option is turned off, so the job only copies the file.
    post("set_settings", Json::array({{{"opt_bpm", false},
                                       {"opt_key", false},
                                       {"opt_master", false},
                                       {"opt_covers", false},
                                       {"opt_warp", false},
                                       {"opt_energy", false},
                                       {"opt_replaygain", false},
                                       {"opt_harm", false}}}));
    // The arguments are the list of paths, the set name and null.
    EXPECT_EQ(post("start_local", Json::array({Json::array({in.path().string()}), "Bridge Set",
                                               nullptr}))["result"],
              true);
    // join returns once "done" has streamed or the 60-second read timeout ends the request.
    reader.join();
    // Server-sent events arrive as "data: " lines carrying the event JSON.
    EXPECT_NE(stream.find("data: {\"kind\":\"start\""), std::string::npos);
    EXPECT_NE(stream.find("\"kind\":\"status\",\"payload\":\"Copying files…\""), std::string::npos);
    EXPECT_NE(stream.find("\"kind\":\"progress\""), std::string::npos);
    EXPECT_NE(stream.find("\"kind\":\"done\",\"payload\":{\"cancelled\":false,\"result\":\""),
              std::string::npos)
        << stream;
    // The copied file lands in Music/Korvel DJ/<set name>.
    EXPECT_TRUE(fs::exists(home() / "Music/Korvel DJ/Bridge Set/a.mp3"));
}

TEST_F(Bridge, ClosingStopsTheRunningJob) {
    korvel_test::TempDir in;
    korvel_test::write_script(in.path() / "slow", "sleep 30");
    record_events();
    // The job streams a child that sleeps for 30 seconds, so it is still inside that call when the
    // window closes.
    api.job().spawn([&](JobRunner& job) {
        djcore::process::_stream({(in.path() / "slow").string()}, job.log_fn());
        job.log("after the child");
        job.done("x");
    });
    // Gives the child time to start before closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    api.on_close();
    // A done event with cancelled true must arrive within 5 seconds, long before the child's
    // 30-second sleep ends.
    ASSERT_TRUE(events.wait_for("done", 1, std::chrono::seconds(5)));
    EXPECT_EQ(events.of("done")[0]["cancelled"], true);
}

TEST_F(Bridge, OnlyTheCurrentPreviewReportsItsEndAndBrowserModeHasNoPickers) {
    // A stand-in player: "long" files play until stopped, others end at once. Each writes its pid.
    korvel_test::TempDir bin;
    // The script takes the file path from its last argument and writes its own pid next to it.
    // Paths containing "long" sleep for 30 seconds; all others exit after 0.2 seconds.
    korvel_test::write_script(bin.path() / "ffplay",
                              "f=\"$(eval echo \\${$#})\"\n"
                              "echo $$ > \"$f.pid\"\n"
                              "case \"$f\" in *long*) sleep 30;; *) sleep 0.2;; esac");
    // Putting the script folder first on PATH makes the preview start this ffplay.
    korvel_test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    record_events();
    const fs::path long_track = home() / "long.mp3", short_track = home() / "short.mp3";

    ASSERT_TRUE(api.preview_play(long_track.string()));
    // Polls up to 300 times at 10 ms, about 3 seconds, for the pid file to appear.
    for (int i = 0; i < 300 && !fs::exists(long_track.string() + ".pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t first = std::stoi(korvel_test::read_text(long_track.string() + ".pid"));
    // A new preview replaces the long one. Only the short one's own end may be reported.
    ASSERT_TRUE(api.preview_play(short_track.string()));
    ASSERT_TRUE(events.wait_for("preview_ended", 1, std::chrono::seconds(3)));
    // Waits long enough for any late ending of the replaced player to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.count("preview_ended"), 1u);  // the second ending only
    // kill with signal 0 fails once the process has exited.
    EXPECT_NE(::kill(first, 0), 0) << "the first player still runs";

    ASSERT_TRUE(api.preview_play(long_track.string()));
    EXPECT_TRUE(api.preview_stop());  // a stopped preview reports nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.count("preview_ended"), 1u);

    // In browser mode there are no native pickers: choose_folder answers null and
    // choose_audio_files an empty list.
    EXPECT_EQ(post("get_state", Json::array())["result"]["pickers"], false);
    EXPECT_TRUE(post("choose_folder", Json::array({home().string()}))["result"].is_null());
    EXPECT_EQ(post("choose_audio_files", Json::array())["result"], Json::array());
}

TEST_F(Bridge, EveryRefusalOfTheOperationTableHasItsStatusAndReason) {
    struct Case {
        const char* op;
        Json args;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"_emit", Json::array(), 404, "No such operation: _emit"},
        {"no_such_thing", Json::array(), 404, "No such operation: no_such_thing"},
        {"classify_input", Json::array({42}), 400, "argument 1 must be a text"},
        {"start_local", Json::array({"one path"}), 400, "argument 1 must be a list"},
        {"start_local", Json::array({Json::array({1})}), 400, "argument 1 must be a list of texts"},
        {"start_local", Json::array({Json::array(), ""}), 400,
         "A set name is needed for your own files."},
        {"playlist_track_count", Json::array({"Friday"}), 400, "argument 1 must be a list"},
        {"open_url", Json::array({"file:///etc/passwd"}), 400, "Only web addresses can be opened."},
        {"start_pioneer", Json::array({Json::array(), "/media/STICK"}), 400,
         "Choose at least one Mixxx playlist."},
        {"start_export", Json::array({""}), 400, "Choose a set folder first."},
        {"start_resync", Json::array(), 400, "Choose a set folder first."},
        {"install_runtime", Json::array({Json::array()}), 400,
         "Choose at least one pack to install."},
        {"install_tools", Json::array({Json::array({"ytdlp", "spotify"})}), 400,
         "Choose what to install: \"ytdlp\" and/or \"deezer\"."},
        {"bc_adjust", Json::array({"/a.mp3", "+1"}), 400, "argument 2 must be a number"},
        {"bc_adjust", Json::array({"/a.mp3", 1, 2, 0.5}), 400, "argument 4 must be a whole number"},
        {"bc_warp", Json::array({"/a.mp3", "yes"}), 400, "argument 2 must be true or false"},
        {"bc_recue", Json::array({"/a.mp3"}), 400, "argument 1 must be a list"},
    };
    // Each refusal must carry its exact status and its exact error text.
    for (const auto& c : cases) {
        const Json answer = post(c.op, c.args, c.status);
        EXPECT_EQ(answer["ok"], false) << c.op;
        EXPECT_EQ(answer["error"], c.error) << c.op;
    }
    // None of the refused starts may leave the job runner busy.
    EXPECT_FALSE(api.job().busy()) << "a refused start starts nothing";
}

// Each tool operation starts its own flow: the job's events carry that flow's first words.
TEST_F(Bridge, EveryToolOperationStartsItsJob) {
    record_events();
    const std::string folder = (home() / "Set").string();
    fs::create_directories(folder);
    // Each start is paired by index with the text its job must emit in said.
    const std::pair<const char*, Json> starts[] = {
        {"start_master", Json::array({folder})},
        {"start_beatgrid", Json::array({folder})},
        {"start_export", Json::array({folder})},
        {"start_resync", Json::array({folder})},
        {"start_rekordbox", Json::array({folder})},
        {"start_pioneer", Json::array({Json::array({"Friday"}), (home() / "STICK").string()})},
        {"install_tools", Json::array({Json::array({"deezer"})})},
        {"install_runtime", Json::array({Json::array({"uvr"})})},
    };
    const char* said[] = {
        "Mastering (smile EQ, dynamics kept)…",
        "Beatgrid/cues skipped (analyzer not available).",
        "Exporting (rekordbox + Serato)…",
        "Repairing the playlist (set order)…",
        "Analysis skipped (beatgrid tool not available).",
        "Playlists → Pioneer USB…",
        "Setting up the Deezer environment (one-time, installing deemix)…",
        "Installing uvr…",
    };
    for (std::size_t i = 0; i < std::size(starts); ++i) {
        const auto& [op, args] = starts[i];
        // The event count taken before the start confines the search to this job's events.
        const std::size_t before = events.events().size();
        EXPECT_EQ(post(op, args)["result"], true) << op;
        // Waits for the job to end, so the next start finds the runner free and this job's events
        // are all in.
        api.job().wait_idle();
        const std::string text = events_text(before);
        EXPECT_NE(text.find(said[i]), std::string::npos) << op << "\n" << text;
    }
}

TEST_F(Bridge, TheOriginalsFinderAnswersItsOperations) {
    korvel_test::write_text(home() / "Empty/notes.txt", "x");
    // A folder holding only a text file gives an error object rather than a refusal.
    EXPECT_EQ(post("sf_open", Json::array({(home() / "Empty").string(), 3}))["result"],
              (Json{{"error", "No audio files in this folder."}}));
    // Keys have the form "path|index". An unknown key gives false and no preview.
    EXPECT_EQ(post("sf_preview", Json::array({"unknown|0"}))["result"], false);
    EXPECT_EQ(post("sf_add", Json::array({Json::array({"unknown|0"}), "", true}))["result"],
              (Json{{"error", "Tick at least one original to add."}}));
    // Stopping and closing answer true even when nothing is open.
    EXPECT_EQ(post("sf_stop_preview", Json::array())["result"], true);
    EXPECT_EQ(post("sf_close", Json::array())["result"], true);
}

TEST_F(Bridge, StemsOfASetAreListedByNameAndNoFolderIsNone) {
    const fs::path set = home() / "Music/Korvel DJ/Friday";
    // A set without a stems folder gives null, not an empty list.
    EXPECT_TRUE(post("list_stems", Json::array({set.string()}))["result"].is_null());
    korvel_test::write_text(set / "stems/B - Two.stem.mp4", "x");
    korvel_test::write_text(set / "stems/A - One.stem.mp4", "x");
    korvel_test::write_text(set / "stems/A - One.mp3", "x");
    // Only *.stem.mp4 files are listed, sorted by name, each named without that suffix.
    EXPECT_EQ(post("list_stems", Json::array({set.string()}))["result"],
              (Json{{{"path", (set / "stems/A - One.stem.mp4").string()}, {"name", "A - One"}},
                    {{"path", (set / "stems/B - Two.stem.mp4").string()}, {"name", "B - Two"}}}));
}

// The page decides between ML and built-in stems by the state: an environment counts only with
// its worker beside it; the club edit's worker runs on any Python.
TEST_F(Bridge, TheStateSaysWhichSeparationIsInstalled) {
    korvel_test::TempDir res;
    korvel_test::ScopedEnv resources("KORVEL_RESOURCE_DIR", res.path().string());
    // Reads only the "stems" part of the state, which changes as files are added below.
    const auto stems = [&] { return post("get_state", Json::array())["result"]["stems"]; };
    EXPECT_EQ(stems(), (Json{{"ml", false}, {"uvr", false}, {"club", false}}));
    // An environment with python alone still counts as not installed.
    korvel_test::write_script(res.path() / ".stems-venv/bin/python", "");
    korvel_test::write_script(res.path() / ".uvr-venv/bin/python", "");
    EXPECT_EQ(stems(), (Json{{"ml", false}, {"uvr", false}, {"club", false}}));
    for (const char* w : {"stem_worker.py", "uvr_worker.py", "groove_worker.py"})
        korvel_test::write_text(res.path() / "workers" / w, "");
    EXPECT_EQ(stems(), (Json{{"ml", true}, {"uvr", true}, {"club", true}}));
    fs::remove_all(res.path() / ".stems-venv");
    // Removing the stems environment turns off only ml; uvr and club stay on.
    EXPECT_EQ(stems(), (Json{{"ml", false}, {"uvr", true}, {"club", true}}));
}

TEST_F(Bridge, PreviewsStartedAtOnceLeaveOnePlayerAndClosingEndsIt) {
    // Stand-in players that play until stopped and note their pid in one list.
    korvel_test::TempDir bin;
    const fs::path started = bin.path() / "started";
    korvel_test::write_script(bin.path() / "ffplay",
                              "echo $$ >> '" + started.string() + "'\nsleep 30");
    korvel_test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    const auto running = [&] {
        std::istringstream pids(korvel_test::read_text(started));
        int alive = 0;
        // Counts the listed pids that still answer kill(pid, 0).
        for (pid_t pid = 0; pids >> pid;) alive += ::kill(pid, 0) == 0;
        return alive;
    };
    // Polls up to 500 times at 10 ms, about 5 seconds, until the count matches, then returns the
    // final count.
    const auto settle = [&](int want) {
        for (int i = 0; i < 500 && running() != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return running();
    };
    std::atomic<int> ended{0};
    {
        // A local Api, so its destructor runs at the end of this block while a player is still
        // running.
        Api closing;
        closing.attach([&](const std::string& event) {
            if (event.find("\"kind\":\"preview_ended\"") != std::string::npos) ++ended;
        });
        // Both previews start concurrently; afterwards exactly one player may remain.
        std::thread first([&] { EXPECT_TRUE(closing.preview_play("/music/a.mp3")); });
        std::thread second([&] { EXPECT_TRUE(closing.preview_play("/music/b.mp3")); });
        first.join();
        second.join();
        EXPECT_EQ(settle(1), 1) << "exactly one player runs";
        // The window closes while that player runs: its watcher is joined, the player ends.
    }
    // Once the Api is destroyed, no player may remain.
    EXPECT_EQ(settle(0), 0);
    EXPECT_EQ(ended, 0) << "stopped or replaced previews report no end";
}
