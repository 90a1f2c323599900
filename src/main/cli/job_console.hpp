#pragma once
// Runs one flow as a job in the terminal: log lines on standard output, a one-line status with
// a progress bar on an interactive terminal, Ctrl-C as Stop (a second Ctrl-C exits at once).

#include <functional>
#include <string>
#include <vector>

#include "korvel/flows/flows.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel::cli {

// Parses "key=value" overrides for this run; false (with a message) on a bad one.
bool apply_overrides(Settings& settings, const std::vector<std::string>& overrides);

// Runs `body` as a job; exit status 0 when the job produced a result, 1 otherwise. With
// `log_to_stderr` the log goes to standard error, leaving standard output to the caller.
int run_flow_job(Settings& settings, const Core& core, const std::function<void(Flows&)>& body,
                 bool log_to_stderr = false);

}  // namespace korvel::cli
