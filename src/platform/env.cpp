/*
 * Fetches environment variables and turns text into numbers, reporting a missing or malformed
 * value as an empty result instead of throwing. Both parsers trim first and then demand that the
 * whole remainder is a number.
 */
#include "platform/env.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

std::string_view trimmed(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::optional<long long> parse_int(const std::string& text) {
  std::string t(trimmed(text));
  if (t.empty()) return std::nullopt;
  // Steps over one sign, so '-42' is checked from the '4' and a lone '-' is refused.
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  // strtoll reports overflow through errno and never clears it, so an earlier ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE || end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(const std::string& text) {
  std::string t(trimmed(text));
  if (t.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // For '1.5x' strtod stops at the 'x', short of the end, so the text is refused.
  if (errno == ERANGE || end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

}  // namespace platform
