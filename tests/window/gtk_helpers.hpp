#pragma once
// Driving a GTK window from a test: spin its loop until something happens, run script in the
// page, find the open file chooser.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel_test {

// Runs the GTK loop until `done` holds; false when `timeout` passed first.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The value of a script run in the page, as text; nothing when the script failed.
std::optional<std::string> eval_js(WebKitWebView* view, const std::string& script);

// The visible file chooser dialog, if one is open.
GtkFileChooser* open_file_chooser();

// What the visible part of the view shows, written as PNG.
bool save_snapshot(WebKitWebView* view, const std::filesystem::path& png);

}  // namespace korvel_test
