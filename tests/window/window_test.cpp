/*
 * Opens the real application window on a local bridge server and checks what the page shows and
 * how it behaves, by reading its DOM through eval_js. Each test gets a fresh Api and a started
 * BridgeServer serving the page folder. It also gets an AppWindow that loads the server's URL.
 * Picker operations run on a worker thread through call_async, because the test thread must keep
 * spinning the GTK loop for the dialog to appear and be answered. Dialogs are found with
 * open_file_chooser and answered with gtk_dialog_response, as a user's click would be.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "gtk_helpers.hpp"
#include "korvel/app/api.hpp"
#include "korvel/app/bridge_server.hpp"
#include "korvel/window/app_window.hpp"
#include "support/temp_home.hpp"

using namespace korvel;
using namespace std::chrono_literals;
using korvel_test::eval_js;
using korvel_test::spin_until;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class Window : public korvel_test::TempHomeTest {
  protected:
    // server takes api, which is declared before it and so already exists; it is started before
    // the window is made, so the window gets the URL of a running server.
    Window() : server(api, page_folder()) {
        server.start();
        window = std::make_unique<AppWindow>(api, WindowOptions{server.page_url(), false});
    }

    // The page is up once it has drawn the state it asked the bridge for (with the launch key).
    bool page_ready() {
        // Uses spin_until's default 30 s; the version text reads v2.0.0 only after the page has
        // drawn its state.
        return spin_until([&] {
            return eval_js(window->view(), "document.getElementById('version').textContent") ==
                   "v2.0.0";
        });
    }

    // Calls a bridge operation on another thread, as the page's requests arrive. The fixture
    // keeps a copy so that a failed test closes the window (and its pickers) before waiting.
    std::shared_future<Json> call_async(const std::string& op, Json args) {
        // op and args are captured by value because the task runs on its own thread and may
        // outlive this call's arguments.
        auto answer =
            std::async(std::launch::async, [this, op, args] { return api.call(op, args); }).share();
        pending.push_back(answer);
        return answer;
    }

    template <typename T>
    static bool ready(const std::shared_future<T>& f) {
        // A zero wait only polls, so the GTK thread is never blocked while the picker needs its
        // loop.
        return f.wait_for(0s) == std::future_status::ready;
    }

    Api api;
    BridgeServer server;
    // Declared before window, so it is destroyed after it. The last shared_future from std::async
    // waits for its thread, and that thread can only return once the window's destruction has
    // closed any open picker.
    std::vector<std::shared_future<Json>> pending;
    std::unique_ptr<AppWindow> window;
};

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
    std::vector<std::string> out;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next)
        out.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    g_slist_free(filters);
    return out;
}

std::string current_folder(GtkFileChooser* chooser) {
    char* folder = gtk_file_chooser_get_current_folder(chooser);
    // A chooser with no current folder gives null, which becomes an empty string.
    std::string out = folder ? folder : "";
    g_free(folder);
    return out;
}

std::set<std::string> selected(GtkFileChooser* chooser) {
    std::set<std::string> out;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) out.insert(static_cast<char*>(n->data));
    // The file names belong to the caller, so each string is freed along with the list.
    g_slist_free_full(names, g_free);
    return out;
}

}  // namespace

TEST_F(Window, ShowsThePageWithItsKeyAtTheSizeAndColoursOfTheApp) {
    EXPECT_STREQ(gtk_window_get_title(window->window()), "Korvel DJ");
    ASSERT_TRUE(page_ready()) << "the page never drew its state";

    GdkRGBA background;
    webkit_web_view_get_background_color(window->view(), &background);
    g_autofree char* colour = gdk_rgba_to_string(&background);
    // The view's background is expected to be rgb(11,13,20), the colour the app uses.
    EXPECT_STREQ(colour, "rgb(11,13,20)");

    if (const char* dir = std::getenv("KORVEL_SCREENSHOT_DIR")) {
        EXPECT_TRUE(korvel_test::save_snapshot(window->view(), fs::path(dir) / "window.png"));
    }

    // Pushed events reach the page's KV.onEvent, and the page knows it may open pickers.
    api._emit("status", "Hello from the application");
    EXPECT_TRUE(spin_until([&] {
        return eval_js(window->view(), "document.getElementById('status').textContent") ==
               "Hello from the application";
    }));
    EXPECT_EQ(eval_js(window->view(), "String(document.body.classList.contains('has-pickers'))"),
              "true");

    int width = 0, height = 0;
    gtk_window_get_size(window->window(), &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 780);
    // The window is asked for 400×300. The spin with an always-false condition only runs the loop
    // for 300 ms so the resize is handled, after which the size must still be at least 1000×660.
    gtk_window_resize(window->window(), 400, 300);
    spin_until([&] { return false; }, 300ms);
    gtk_window_get_size(window->window(), &width, &height);
    EXPECT_GE(width, 1000);
    EXPECT_GE(height, 660);
}

TEST_F(Window, ClosingTheWindowStopsTheRunningJob) {
    ASSERT_TRUE(page_ready());
    std::atomic<bool> started{false}, stopped{false};
    // Left alone the job would run 3000 × 10 ms = 30 s. It ends early only when status throws
    // JobCancelled, which is rethrown so the runner sees a cancel and not a normal return.
    ASSERT_TRUE(api.job().spawn([&](JobRunner& job) {
        started = true;
        try {
            for (int i = 0; i < 3000; ++i) {
                job.status("Working…");
                std::this_thread::sleep_for(10ms);
            }
        } catch (const JobCancelled&) {
            stopped = true;
            throw;
        }
        job.done("finished");
    }));
    ASSERT_TRUE(spin_until([&] { return started.load(); }));

    window->close();
    EXPECT_TRUE(spin_until([&] { return window->closed(); }));
    EXPECT_TRUE(spin_until([&] { return stopped && !api.job().busy(); }, 10s));
    // The pickers went with the window: a late request answers at once.
    EXPECT_TRUE(api.call("choose_folder", Json::array()).is_null());
    EXPECT_FALSE(api.get_state()["pickers"].get<bool>());
}

TEST_F(Window, AddFolderInThePageOpensTheSystemPickerAndFillsTheInput) {
    ASSERT_TRUE(page_ready());
    const fs::path friday = home() / "Music/Friday";
    fs::create_directories(friday);
    // The trailing 'ok' gives the script a value, so eval_js does not treat it as failed.
    eval_js(window->view(), "document.getElementById('add-folder').click(); 'ok'");
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(
        spin_until([&] { return (chooser = korvel_test::open_file_chooser()) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), window->window());
    // The folder picker opened from the page starts at the home folder.
    EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == home().string(); }));

    gtk_file_chooser_select_filename(chooser, friday.c_str());
    ASSERT_TRUE(
        spin_until([&] { return selected(chooser) == std::set<std::string>{friday.string()}; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_TRUE(spin_until([&] {
        return eval_js(window->view(), "document.getElementById('chip').textContent") ==
               "1 local path(s)";
    }));
    EXPECT_EQ(eval_js(window->view(), "document.getElementById('input').value"),
              friday.string() + "\n");
    EXPECT_EQ(eval_js(window->view(), "document.getElementById('set-name').value"), "Friday");
}

TEST_F(Window, FolderPickerOpensAtTheGivenFolderOrHomeAndCancelAnswersNone) {
    const fs::path music = home() / "Music";
    fs::create_directories(music);
    for (const auto& [initial, expected] : std::vector<std::pair<std::string, fs::path>>{
             {music.string(), music}, {"/no/such/folder", home()}}) {
        auto answer = call_async("choose_folder", Json::array({initial}));
        GtkFileChooser* chooser = nullptr;
        ASSERT_TRUE(
            spin_until([&] { return (chooser = korvel_test::open_file_chooser()) != nullptr; }));
        EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == expected.string(); }))
            << initial;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(spin_until([&] { return ready(answer); }));
        EXPECT_TRUE(answer.get().is_null());
        // Waiting for the dialog to go away keeps the next case from finding the previous chooser.
        ASSERT_TRUE(spin_until([&] { return korvel_test::open_file_chooser() == nullptr; }));
    }
}

TEST_F(Window, AudioPickerOffersAudioFirstAndReturnsEveryChosenFile) {
    const fs::path music = home() / "Music";
    korvel_test::write_text(music / "a.mp3", "x");
    korvel_test::write_text(music / "B.FLAC", "x");
    korvel_test::write_text(music / "notes.txt", "x");
    auto answer = call_async("choose_audio_files", Json::array());
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(
        spin_until([&] { return (chooser = korvel_test::open_file_chooser()) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    EXPECT_EQ(filter_names(chooser),
              (std::vector<std::string>{"Audio (*.mp3;*.m4a;*.flac;*.opus;*.wav;*.ogg)",
                                        "All files (*.*)"}));
    EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == music.string(); }));

    // Select all (Ctrl+A) under the audio filter: an upper-case ending counts, a text file does
    // not.
    const std::set<std::string> both{(music / "a.mp3").string(), (music / "B.FLAC").string()};
    // select_all is repeated on every poll, because the chooser may not yet have listed Music when
    // it first opens. The upper-case .FLAC must pass the audio filter while notes.txt does not.
    ASSERT_TRUE(spin_until(
        [&] {
            gtk_file_chooser_select_all(chooser);
            return selected(chooser) == both;
        },
        10s))
        << selected(chooser).size();
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return ready(answer); }));
    const Json& files = answer.get();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), both);
}

TEST_F(Window, ClosingUnderAnOpenPickerAnswersNothing) {
    auto answer = call_async("choose_audio_files", Json::array());
    ASSERT_TRUE(spin_until([&] { return korvel_test::open_file_chooser() != nullptr; }));
    // The window's own close (Ctrl-C in the terminal) is not held up by the modal picker.
    window->close();
    ASSERT_TRUE(spin_until([&] { return ready(answer); }, 5s));
    // empty() holds for a null answer as well as for an empty array.
    EXPECT_TRUE(answer.get().empty());
    EXPECT_TRUE(spin_until([&] { return window->closed(); }));
}

TEST_F(Window, LinksToOtherSitesOpenInTheBrowserAndThePageStays) {
    ASSERT_TRUE(page_ready());
    korvel_test::TempDir bin;
    const fs::path opened = bin.path() / "opened.txt";
    // The xdg-open script placed first on PATH writes its first argument to opened.txt, so the
    // test can read which URL was handed to the browser.
    korvel_test::write_script(bin.path() / "xdg-open", "echo \"$1\" > '" + opened.string() + "'");
    korvel_test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

    eval_js(window->view(), "location.href = 'https://korvel.dj/help'; 'ok'");
    ASSERT_TRUE(spin_until([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 10s));
    EXPECT_EQ(korvel_test::read_text(opened), "https://korvel.dj/help\n");
    EXPECT_EQ(eval_js(window->view(), "location.origin + '/'"),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/");
    EXPECT_EQ(eval_js(window->view(), "document.getElementById('version').textContent"), "v2.0.0");
}

TEST_F(Window, FilesDroppedOnTheInputBecomePaths) {
    ASSERT_TRUE(page_ready());
    const fs::path folder = home() / "Friday Set";
    fs::create_directories(folder);
    // The dropped uri-list entry carries %20 and a CRLF ending. The C++ escapes \\r\\n become \r\n
    // in the script. The input must get the decoded path with a plain newline, and set-name the
    // folder's name.
    const std::string drop =
        "const data = new DataTransfer();"
        "data.setData('text/uri-list', 'file://" +
        home().string() +
        "/Friday%20Set\\r\\n');"
        "document.getElementById('input').dispatchEvent("
        "  new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true})); 'ok'";
    ASSERT_EQ(eval_js(window->view(), drop), "ok");
    EXPECT_TRUE(spin_until([&] {
        return eval_js(window->view(), "document.getElementById('set-name').value") == "Friday Set";
    }));
    EXPECT_EQ(eval_js(window->view(), "document.getElementById('input').value"),
              folder.string() + "\n");
}
