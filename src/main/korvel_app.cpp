// korvel_app: the application. It opens the window with the page; with --serve, or when there is
// no display, it serves the page to a browser on 127.0.0.1 instead. --selftest checks the
// installation.

#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "djcore/net/http.hpp"
#include "korvel/app/api.hpp"
#include "korvel/app/bridge_server.hpp"
#include "korvel/selftest.hpp"
#include "korvel/window/app_window.hpp"

namespace {

struct Options {
    bool selftest = false;
    bool serve = false;
    bool debug = false;
    int port = 0;
};

constexpr const char* USAGE =
    "korvel_app [--serve] [--port N] [--debug] [--selftest]\n"
    "  Opens the Korvel DJ window. --serve (or no display) serves the page on 127.0.0.1 for a\n"
    "  browser instead and prints its address. --debug enables the web inspector (right-click,\n"
    "  Inspect Element). --selftest checks the installation and exits.\n";

gboolean close_on_signal(gpointer window) {
    static_cast<korvel::AppWindow*>(window)->close();
    return G_SOURCE_CONTINUE;
}

int run_window(korvel::Api& api, korvel::BridgeServer& server, bool debug) {
    korvel::AppWindow window(api, {server.page_url(), debug});
    // Ctrl-C in the terminal closes the window the same way its close button does.
    g_unix_signal_add(SIGINT, close_on_signal, &window);
    g_unix_signal_add(SIGTERM, close_on_signal, &window);
    window.run();
    return 0;
}

int serve(korvel::Api& api, korvel::BridgeServer& server, const sigset_t& stop_signals) {
    std::cout << "Korvel DJ is running. Open this address in your browser (it holds this launch's "
                 "key):\n  "
              << server.page_url() << "\nPress Ctrl-C to quit." << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::cout << "\nClosing: a running job is asked to stop; finished tracks are kept."
              << std::endl;
    api.on_close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    djcore::net::init_tls();
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--selftest") options.selftest = true;
        if (a == "--serve") options.serve = true;
        if (a == "--debug") options.debug = true;
        if (a == "--port" && i + 1 < argc) options.port = std::atoi(argv[++i]);
        if (a == "--help" || a == "-h") {
            std::cout << USAGE;
            return 0;
        }
    }
    if (options.selftest) return korvel::selftest(std::cout);

    const bool window = !options.serve && korvel::open_display(argc, argv);
    if (!window && !options.serve)
        std::cout << "No display found: serving the page for a browser." << std::endl;

    // Browser mode: SIGINT / SIGTERM are taken by the main thread with sigwait, so they are
    // blocked before any other thread exists. The window takes them through its own loop.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    if (!window) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    korvel::Api api;
    korvel::BridgeServer server(api, korvel::page_folder());
    server.start(options.port);
    const int status =
        window ? run_window(api, server, options.debug) : serve(api, server, stop_signals);
    server.stop();
    return status;
}
