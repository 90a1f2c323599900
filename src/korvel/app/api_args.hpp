#pragma once
// The arguments of one bridge call, read by position with their expected type. A wrong type is
// the page's fault, so it answers 400 with a message that names the argument; a missing or
// null argument takes the fallback.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel {

// An operation the page may not call (404), cannot use yet in this build (501), or called with
// arguments it cannot use (400).
class ApiError : public std::runtime_error {
  public:
    ApiError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

class ApiArgs {
  public:
    explicit ApiArgs(const nlohmann::json& args) : args_(args) {}

    std::string text(std::size_t i, const std::string& fallback = "") const;
    // An empty text counts as absent.
    std::optional<std::string> optional_text(std::size_t i) const;
    std::vector<std::string> texts(std::size_t i) const;
    // A list of row numbers (whole numbers from 0).
    std::vector<std::size_t> indices(std::size_t i) const;
    bool flag(std::size_t i, bool fallback) const;
    int number(std::size_t i, int fallback) const;
    // A whole number / any finite number, or nothing when absent.
    std::optional<int> optional_number(std::size_t i) const;
    std::optional<double> optional_real(std::size_t i) const;
    // Anything but an object reads as absent (settings changes may be none).
    std::optional<nlohmann::json> object(std::size_t i) const;

  private:
    const nlohmann::json* at(std::size_t i) const;
    const nlohmann::json& args_;
};

}  // namespace korvel
