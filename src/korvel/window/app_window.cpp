#include "korvel/window/app_window.hpp"

#include <atomic>
#include <thread>

#include "djcore/platform/platform.hpp"
#include "korvel/app/api.hpp"
#include "korvel/constants.hpp"
#include "korvel/window/gtk_pickers.hpp"

namespace korvel {

struct AppWindow::State {
    Api& api;
    WindowOptions options;
    std::string origin;  // "http://127.0.0.1:PORT/": the only place the view may navigate to
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    guint closing = 0;  // the pending close (AppWindow::close), 0 when none
};

namespace {

using State = AppWindow::State;

std::string origin_of(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

// The closing handler: what runs stops (a job by request), then the window may close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<State*>(data)->api.on_close();
    return FALSE;
}

// Closing in steps, each once GTK has done its pending work (low priority: after layout, styles
// and drawing): destroying a file chooser that is still being set up, and its parent with it,
// in one turn of the main loop crashed GTK. First any open picker is cancelled (its caller then
// gets "nothing chosen"; a modal picker would swallow the close request), then the window goes.
gboolean close_in_steps(gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!state->window) {
        state->closing = 0;
        return G_SOURCE_REMOVE;
    }
    bool cancelled = false;
    // Destroying a dialog also destroys windows of its own, so every listed one is held first.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) g_object_ref(w->data);
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_DIALOG(w->data) &&
            gtk_window_get_transient_for(GTK_WINDOW(w->data)) == GTK_WINDOW(state->window)) {
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
            cancelled = true;
        }
    }
    g_list_free_full(windows, g_object_unref);
    if (cancelled) return G_SOURCE_CONTINUE;  // the window on the next turn
    state->closing = 0;
    gtk_window_close(GTK_WINDOW(state->window));
    return G_SOURCE_REMOVE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* state = static_cast<State*>(data);
    state->alive->store(false);
    state->api.set_pickers({});
    state->window = nullptr;
    state->view = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
}

// The page never leaves the application: a link to anywhere else opens in the web browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const auto& origin = static_cast<State*>(data)->origin;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.rfind(origin, 0) == 0)
        return FALSE;
    if (target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0) {
        // The opener may wait for the browser; the window must not.
        std::thread([target] { djcore::platform::open_with_desktop(target); }).detach();
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A desktop tool has no "Back / Reload" menu, but typing and copying keep theirs (cut, copy,
// paste in the input box, copy from the log); the inspector build keeps WebKit's whole menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
    if (static_cast<State*>(data)->options.debug) return FALSE;
    const bool editing = webkit_hit_test_result_context_is_editable(hit) ||
                         webkit_hit_test_result_context_is_selection(hit);
    return editing ? FALSE : TRUE;
}

WebKitWebView* make_view(State& state) {
    // Ephemeral: the launch key's cookie and the page cache never outlive the window.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, state.options.debug);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    GdkRGBA background;
    gdk_rgba_parse(&background, WINDOW_BACKGROUND);
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &state);
    return view;
}

}  // namespace

bool open_display(int& argc, char**& argv) {
    if (!gtk_init_check(&argc, &argv)) return false;
    // The page is dark; the system pickers should not flash white over it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    return true;
}

AppWindow::AppWindow(Api& api, WindowOptions options)
    : state_(std::make_unique<State>(State{api, std::move(options), {}})) {
    State& s = *state_;
    s.origin = origin_of(s.options.url);
    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(s.window);
    gtk_window_set_title(window, APP_NAME);
    gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
    GdkGeometry min_size{};
    min_size.min_width = WINDOW_MIN_WIDTH;
    min_size.min_height = WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(window, nullptr, &min_size, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    s.view = make_view(s);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s.view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &s);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &s);

    api.set_pickers(gtk_pickers(window, s.alive));
    webkit_web_view_load_uri(s.view, s.options.url.c_str());
    gtk_widget_show_all(s.window);
}

AppWindow::~AppWindow() {
    if (state_->closing) g_source_remove(state_->closing);
    if (state_->window) gtk_widget_destroy(state_->window);
}

void AppWindow::run() {
    if (state_->window) gtk_main();
}

void AppWindow::close() {
    if (!state_->window || state_->closing) return;
    state_->closing = g_idle_add_full(G_PRIORITY_LOW, close_in_steps, state_.get(), nullptr);
}

bool AppWindow::closed() const {
    return state_->window == nullptr;
}
GtkWindow* AppWindow::window() const {
    return state_->window ? GTK_WINDOW(state_->window) : nullptr;
}
WebKitWebView* AppWindow::view() const {
    return state_->view;
}

}  // namespace korvel
