/*
 * Reads each positional argument of a bridge call through the private at, which treats a non-array
 * argument list, an index past the end and a null entry all as absent. Each typed reader then
 * returns its fallback or nothing for absence and throws a 400 ApiError through bad for a wrong
 * type. The message counts arguments from 1, so index 0 is reported as argument 1.
 */
#include "korvel/app/api_args.hpp"

#include <fmt/format.h>

#include <cmath>

namespace korvel {

using Json = nlohmann::json;

namespace {

[[noreturn]] void bad(std::size_t i, const char* what) {
    throw ApiError(400, fmt::format("argument {} must be {}", i + 1, what));
}

}  // namespace

const Json* ApiArgs::at(std::size_t i) const {
    if (!args_.is_array() || i >= args_.size() || args_[i].is_null()) return nullptr;
    return &args_[i];
}

std::string ApiArgs::text(std::size_t i, const std::string& fallback) const {
    const Json* v = at(i);
    if (v == nullptr) return fallback;
    if (!v->is_string()) bad(i, "a text");
    return v->get<std::string>();
}

std::optional<std::string> ApiArgs::optional_text(std::size_t i) const {
    std::string v = text(i);
    // A wrong type still throws through text; an absent argument and an empty string both give
    // nullopt.
    if (v.empty()) return std::nullopt;
    return v;
}

std::vector<std::string> ApiArgs::texts(std::size_t i) const {
    std::vector<std::string> out;
    const Json* v = at(i);
    if (v == nullptr) return out;
    if (!v->is_array()) bad(i, "a list");
    for (const auto& item : *v) {
        if (!item.is_string()) bad(i, "a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<std::size_t> ApiArgs::indices(std::size_t i) const {
    std::vector<std::size_t> out;
    const Json* v = at(i);
    if (v == nullptr) return out;
    if (!v->is_array()) bad(i, "a list");
    for (const auto& item : *v) {
        // The sign is checked on the signed value first, since reading -1 straight into size_t
        // would wrap to a huge row number.
        if (!item.is_number_integer() || item.get<long long>() < 0) bad(i, "a list of row numbers");
        out.push_back(item.get<std::size_t>());
    }
    return out;
}

bool ApiArgs::flag(std::size_t i, bool fallback) const {
    const Json* v = at(i);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) bad(i, "true or false");
    return v->get<bool>();
}

int ApiArgs::number(std::size_t i, int fallback) const {
    const Json* v = at(i);
    if (v == nullptr) return fallback;
    if (!v->is_number_integer()) bad(i, "a whole number");
    return v->get<int>();
}

std::optional<int> ApiArgs::optional_number(std::size_t i) const {
    if (at(i) == nullptr) return std::nullopt;
    // The fallback 0 is never used: at has already ruled out absence, so number either returns the
    // value or throws.
    return number(i, 0);
}

std::optional<double> ApiArgs::optional_real(std::size_t i) const {
    const Json* v = at(i);
    if (v == nullptr) return std::nullopt;
    if (!v->is_number()) bad(i, "a number");
    const double d = v->get<double>();
    // Non-finite values are refused with the same message as a non-number.
    if (!std::isfinite(d)) bad(i, "a number");
    return d;
}

std::optional<Json> ApiArgs::object(std::size_t i) const {
    const Json* v = at(i);
    if (v == nullptr || !v->is_object()) return std::nullopt;
    return *v;
}

}  // namespace korvel
