#pragma once
// The command-line front end: each subcommand group registers itself on the CLI11 app and
// returns through `exit_code` what the process should exit with.

#include <CLI/CLI.hpp>

#include "korvel/core/core.hpp"

namespace korvel::cli {

struct Context {
    int exit_code = 0;
    Core core = build_core();  // the engine's optional modules, shared by every subcommand
};

void register_settings(CLI::App& app, Context& ctx);
void register_stick(CLI::App& app, Context& ctx);
void register_resolve(CLI::App& app, Context& ctx);
void register_flows(CLI::App& app, Context& ctx);
void register_export(CLI::App& app, Context& ctx);
void register_tempolock(CLI::App& app, Context& ctx);
void register_setid(CLI::App& app, Context& ctx);
void register_originals(CLI::App& app, Context& ctx);
void register_stems(CLI::App& app, Context& ctx);
void register_tools(CLI::App& app, Context& ctx);
void register_deezer(CLI::App& app, Context& ctx);

}  // namespace korvel::cli
