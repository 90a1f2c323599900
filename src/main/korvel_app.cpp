// korvel_app: the application. It serves the page to a browser on 127.0.0.1 (the desktop
// window will load the same address); --selftest checks the installation instead.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "djcore/net/http.hpp"
#include "korvel/app/api.hpp"
#include "korvel/app/bridge_server.hpp"
#include "korvel/selftest.hpp"

int main(int argc, char** argv) {
    djcore::net::init_tls();
    bool selftest = false;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--selftest") selftest = true;
        if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
        if (a == "--help" || a == "-h") {
            std::cout << "korvel_app [--serve] [--port N] [--debug] [--selftest]\n"
                         "  Serves the Korvel DJ page on 127.0.0.1 and prints its address; open it in a\n"
                         "  browser. --selftest checks the installation and exits.\n";
            return 0;
        }
    }
    if (selftest) return korvel::selftest(std::cout);

    // SIGINT / SIGTERM are taken by this thread; everything else runs on other threads.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    korvel::Api api;
    korvel::BridgeServer server(api, korvel::page_folder());
    server.start(port);
    std::cout << "Korvel DJ is running. Open this address in your browser (it holds this launch's key):\n  "
              << server.page_url() << "\nPress Ctrl-C to quit." << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    std::cout << "\nClosing: a running job is asked to stop; finished tracks are kept." << std::endl;
    api.on_close();
    server.stop();
    return 0;
}
