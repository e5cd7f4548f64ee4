#pragma once
// Reading settings from the environment. Each owning unit reads its own
// variables once, when it starts; these helpers only fetch and parse.
#include <optional>
#include <string>

namespace platform {

// The variable's value, or nullopt when it is unset.
std::optional<std::string> env_get(const char* name);

// The variable's value when set and non-empty, else `fallback`.
std::string env_or(const char* name, const std::string& fallback);

// A decimal integer with optional surrounding white space; nullopt when the
// text is blank or does not parse completely (or overflows).
std::optional<long long> parse_int(const std::string& text);

// A decimal number with optional surrounding white space; nullopt otherwise.
std::optional<double> parse_double(const std::string& text);

}  // namespace platform
