/*
 * Gives GTK tests a way to wait and to drive WebKit. spin_until runs pending GTK events, checks
 * its condition, and sleeps 10 ms between polls until a deadline. eval_js and save_snapshot start
 * an asynchronous WebKit call whose callback fills a struct on the caller's stack. They then wait
 * on that struct's finished flag through spin_until, with a 10 s limit. open_file_chooser looks
 * through the toplevel windows for a visible file chooser dialog.
 */
#include "gtk_helpers.hpp"

#include <thread>

namespace korvel_test {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The deadline is fixed before the first poll, so a slow condition uses up the remaining time
    // instead of extending it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return done();
}

namespace {

struct JsResult {
    bool finished = false;
    std::optional<std::string> value;
};

void on_js_finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<JsResult*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // On failure the value is null and only the error is freed, so value stays empty and eval_js
    // reports nothing for a failed script.
    if (value) {
        char* text = jsc_value_to_string(value);
        out->value = text;
        g_free(text);
        g_object_unref(value);
    } else {
        g_error_free(error);
    }
    // Set on success and on failure alike, so the waiting spin in eval_js ends either way.
    out->finished = true;
}

struct Snapshot {
    bool finished = false;
    cairo_surface_t* surface = nullptr;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<Snapshot*>(data);
    // A failed snapshot leaves surface null; the error is thrown away by passing nullptr.
    out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    out->finished = true;
}

}  // namespace

std::optional<std::string> eval_js(WebKitWebView* view, const std::string& script) {
    JsResult result;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        on_js_finished, &result);
    spin_until([&] { return result.finished; }, std::chrono::seconds(10));
    // If the 10 s wait runs out, value is still empty and the result reads the same as a failed
    // script.
    return result.value;
}

GtkFileChooser* open_file_chooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        auto* widget = GTK_WIDGET(w->data);
        // When several visible choosers are open, the last one in the toplevel list is the one
        // returned.
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget))
            found = GTK_FILE_CHOOSER(widget);
    }
    // Only the list is freed; the windows in it had no references added, so none are released.
    g_list_free(windows);
    return found;
}

bool save_snapshot(WebKitWebView* view, const std::filesystem::path& png) {
    Snapshot shot;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, &shot);
    spin_until([&] { return shot.finished; }, std::chrono::seconds(10));
    // A null surface means the snapshot failed or did not finish within 10 s.
    if (!shot.surface) return false;
    const bool ok = cairo_surface_write_to_png(shot.surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
    // The surface from the callback belongs to this function and is destroyed whether or not the
    // PNG write succeeded.
    cairo_surface_destroy(shot.surface);
    return ok;
}

}  // namespace korvel_test
