// korvel deezer token: stores the user's Deezer token read from standard input. Never an
// argument: arguments show in process lists and in the shell's history.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "cli/cli.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/deezer/token.hpp"

namespace korvel::cli {

namespace {

termios g_terminal_before{};

// Ctrl-C while the input is hidden must not leave the terminal without echo.
void restore_echo_and_stop(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// One line of standard input; on a terminal it is asked for and not echoed.
std::string read_hidden_line() {
    const bool terminal =
        ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &g_terminal_before) == 0;
    if (terminal) {
        ::signal(SIGINT, restore_echo_and_stop);
        ::signal(SIGTERM, restore_echo_and_stop);
        termios hidden = g_terminal_before;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Now, not after the pending output: flushing would also drop a token already typed.
        ::tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
        // Asked only once the echo is off, so nothing typed after the question is shown.
        std::cerr << "Deezer ARL token (not shown; an empty line deletes the saved one): "
                  << std::flush;
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        std::cerr << "\n";
    }
    return line;
}

}  // namespace

void register_deezer(CLI::App& app, Context& ctx) {
    auto* deezer = app.add_subcommand("deezer", "The Deezer source.");
    deezer->require_subcommand(1);
    auto* token = deezer->add_subcommand(
        "token",
        "Save your Deezer ARL token, read from standard input (an empty line deletes it).");
    token->callback([&ctx] {
        const std::string value = read_hidden_line();
        const bool saved =
            djcore::deezer::save_arl(value, [](const std::string& m) { std::cerr << m << "\n"; });
        if (!saved) {
            ctx.exit_code = 1;
            return;
        }
        std::cout << (djcore::strip(value).empty() ? "Deezer token deleted."
                                                   : "Deezer token saved.")
                  << "\n";
        ctx.exit_code = 0;
    });
}

}  // namespace korvel::cli
