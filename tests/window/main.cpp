// The window tests need a display (ctest runs them under xvfb-run); GTK is initialised once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "korvel/window/app_window.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The file chooser stores its view settings; without a session bus they stay in memory.
    setenv("GSETTINGS_BACKEND", "memory", 0);
    if (!korvel::open_display(argc, argv)) {
        std::fprintf(stderr, "window tests: no display (run them under xvfb-run)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
