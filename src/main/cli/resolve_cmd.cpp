// korvel resolve TEXT|-

#include <iostream>
#include <iterator>

#include "cli/cli.hpp"
#include "djcore/input/resolve.hpp"

namespace korvel::cli {

void register_resolve(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand(
        "resolve",
        "Show what a paste resolves to: the set name, any warning, and one JSON line per wanted "
        "track. Nothing is downloaded. Progress notes go to standard error.");
    // Static, so the bound string outlives register_resolve.
    static std::string text;
    cmd->add_option("TEXT", text, "Links and 'Artist - Title' lines, or '-' to read standard input")
        ->required();
    cmd->callback([&ctx] {
        std::string input = text;
        if (input == "-") {
            input.assign(std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>());
        }
        // Progress notes go to standard error, keeping standard output to the JSON lines.
        const auto result = djcore::input::resolve_inputs(
            input, [](const std::string& line) { std::cerr << line << "\n"; });
        // The head line comes first; a missing set name or warning becomes JSON null, and "tracks"
        // is the count, e.g. {"set_name":null,"warning":null,"tracks":3}.
        nlohmann::ordered_json head = {
            {"set_name", result.set_name ? nlohmann::ordered_json(*result.set_name) : nullptr},
            {"warning", result.warning ? nlohmann::ordered_json(*result.warning) : nullptr},
            {"tracks", result.requests.size()}};
        // dump(-1, ' ', false) writes one compact line and leaves non-ASCII text as UTF-8 instead
        // of escaping it.
        std::cout << head.dump(-1, ' ', false) << "\n";
        for (const auto& r : result.requests) std::cout << r.to_json().dump(-1, ' ', false) << "\n";
        if (result.requests.empty()) std::cerr << "No tracks found. Check the link.\n";
        // Exit status 1 when the paste resolved to no track.
        ctx.exit_code = result.requests.empty() ? 1 : 0;
    });
}

}  // namespace korvel::cli
