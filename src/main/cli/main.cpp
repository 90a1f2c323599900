/*
 * Command-line entry point: it sets up TLS and the download tools' paths, registers every
 * subcommand group on one CLI11 app that shares a single Context, parses, and returns the exit
 * code the chosen subcommand's callback left in that Context.
 */
#include <iostream>

#include "cli/cli.hpp"
#include "djcore/net/http.hpp"
#include "korvel/constants.hpp"
#include "korvel/dltools/dltools.hpp"

int main(int argc, char** argv) {
    djcore::net::init_tls();
    korvel::dltools::apply_tool_paths();
    CLI::App app{std::string(korvel::APP_NAME) +
                 " — prepare DJ sets from the command line. Every subcommand runs the same "
                 "engine as the window."};
    app.set_version_flag("--version", std::string(korvel::APP_NAME) + " " + korvel::VERSION);
    // Exactly one top-level subcommand must be given.
    app.require_subcommand(1);
    korvel::cli::Context ctx;
    korvel::cli::register_settings(app, ctx);
    korvel::cli::register_stick(app, ctx);
    korvel::cli::register_resolve(app, ctx);
    korvel::cli::register_flows(app, ctx);
    korvel::cli::register_export(app, ctx);
    korvel::cli::register_tempolock(app, ctx);
    korvel::cli::register_setid(app, ctx);
    korvel::cli::register_originals(app, ctx);
    korvel::cli::register_stems(app, ctx);
    korvel::cli::register_tools(app, ctx);
    korvel::cli::register_deezer(app, ctx);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's exit prints the help, the version or the parse error and returns the matching
        // status.
        return app.exit(e);
    }
    return ctx.exit_code;
}
