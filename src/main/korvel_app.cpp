// korvel_app: the desktop application. Until the window lands it runs the self-test.

#include <iostream>
#include <string>

#include "djcore/net/http.hpp"
#include "korvel/jobs/job_runner.hpp"
#include "korvel/selftest.hpp"

int main(int argc, char** argv) {
    djcore::net::init_tls();
    bool selftest = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--selftest") selftest = true;
    }
    korvel::JobRunner::cleanup_old_logs();
    if (!selftest) {
        std::cout << "The window is not built yet; running the self-test instead.\n";
    }
    return korvel::selftest(std::cout);
}
