#pragma once
// The desktop window: the page in a WebKitGTK web view, its closing handler and the system file
// pickers. Everything here runs on the thread that initialised GTK (the main thread); bridge
// calls from other threads reach it only through the pickers, which hop onto that thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace korvel {

class Api;

struct WindowOptions {
    std::string url;     // the page's address, with this launch's key
    bool debug = false;  // web inspector and the web view's own context menu
};

inline constexpr int WINDOW_WIDTH = 1200;
inline constexpr int WINDOW_HEIGHT = 780;
inline constexpr int WINDOW_MIN_WIDTH = 1000;
inline constexpr int WINDOW_MIN_HEIGHT = 660;
inline constexpr const char* WINDOW_BACKGROUND = "#0B0D14";

// Initialises GTK; false when there is no display to open a window on.
bool open_display(int& argc, char**& argv);

class AppWindow {
  public:
    // Creates and shows the window and gives the Api its pickers.
    AppWindow(Api& api, WindowOptions options);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Runs the window loop until the window has closed.
    void run();
    // Closes the window as its close button does, cancelling an open picker first; the closing
    // handler runs before the window goes. Done from the main loop once GTK is idle, so a
    // caller sees `closed()` only after the loop has run.
    void close();
    bool closed() const;

    GtkWindow* window() const;
    WebKitWebView* view() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace korvel
