// korvel settings [set KEY VALUE]

#include <iostream>

#include "cli/cli.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel::cli {

namespace {

// VALUE is read as JSON when it is a JSON literal (true, false, numbers, "quoted"), else as
// plain text — so `set opt_master false` means false, not the truthy text "false".
OrderedJson parse_value(const std::string& text) {
    try {
        OrderedJson v = OrderedJson::parse(text);
        if (!v.is_object() && !v.is_array()) return v;
    } catch (const std::exception&) {
    }
    return text;
}

void print_settings(const Settings& s) {
    std::cout << s.all().dump(1, ' ', false) << "\n";
    std::cout << "profile: " << s.profile() << " — " << s.profile_desc() << "\n";
    std::cout << "file: " << s.path().string() << "\n";
}

}  // namespace

void register_settings(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("settings", "Show the settings, or change one with 'set'.");
    cmd->callback([cmd, &ctx] {
        if (!cmd->get_subcommands().empty()) return;
        Settings s;
        print_settings(s);
        ctx.exit_code = 0;
    });

    auto* set =
        cmd->add_subcommand("set", "Change one setting, e.g. 'settings set opt_master false'.");
    static std::string key, value;
    set->add_option("KEY", key, "The setting's name, as 'korvel settings' lists it")->required();
    set->add_option("VALUE", value, "true/false for switches, else the text")->required();
    set->callback([&ctx] {
        Settings s;
        OrderedJson v = parse_value(value);
        // A folder named "2026" is still a folder: text settings keep the text as typed.
        if (DEFAULTS().contains(key) && DEFAULTS()[key].is_string()) v = value;
        if (auto why = Settings::invalid_reason(key, v)) {
            std::cerr << "Not changed: " << *why
                      << ". Run 'korvel settings' to see every setting.\n";
            ctx.exit_code = 2;
            return;
        }
        s.update(OrderedJson{{key, v}});
        std::cout << key << " = " << s.get(key).dump() << "\n";
        std::cout << "profile: " << s.profile() << "\n";
        ctx.exit_code = 0;
    });
}

}  // namespace korvel::cli
