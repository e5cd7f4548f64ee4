#include "sidecar/access.h"

#include <cctype>

#include "platform/process.h"
#include "sidecar/http.h"

namespace sidecar {
namespace {

// The Host header's name, when the header is exactly a name with an optional
// ":" and port digits; nullopt for anything else ("localhost:8756@evil",
// "localhost:", a bracketed or empty name). Userinfo, paths and other
// punctuation never reach the comparison with the allowed names.
std::optional<std::string> strict_host_name(const std::string& host) {
  const std::size_t colon = host.find(':');
  const std::string name = host.substr(0, colon);
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
  if (colon != std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
      if (c < '0' || c > '9') return std::nullopt;
  }
  return name;
}

// Cross-origin rules: any method, any request header, no credentials, no
// exposed headers. Answers a preflight itself; otherwise adds the allow
// header for an allowed origin and lets the route run.
FilterResult apply_cors(const AccessRules& rules, const Request& req, Response& res) {
  if (!req.has_header("Origin")) return {};
  // check_origin refused every other origin before this point.
  const std::string origin = req.get_header_value("Origin");
  const bool preflight =
      req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method");
  if (preflight) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    if (req.has_header("Access-Control-Request-Headers"))
      res.set_header("Access-Control-Allow-Headers",
                     req.get_header_value("Access-Control-Request-Headers"));
    res.set_header("Access-Control-Max-Age", std::to_string(kPreflightMaxAgeSeconds));
    res.set_header("Vary", "Origin");
    res.status = 200;
    res.set_content("OK", "text/plain");
    return {FilterResult::Answered, 0, {}};
  }
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  return {};
}

}  // namespace

AccessRules access_rules(const Config& config) {
  AccessRules r;
  r.allowed_origins = kShellOrigins;
  if (config.dev) r.allowed_origins.insert(kDevOrigins.begin(), kDevOrigins.end());
  r.token = config.token;
  r.token_required = config.packaged;
  return r;
}

std::optional<Refusal> check_token(const AccessRules& rules, const Request& req) {
  if (!rules.token_required || req.method == "OPTIONS" || kExemptPaths.count(req.path))
    return std::nullopt;
  if (rules.token.empty()) return Refusal{503, "engine not configured"};
  // Header and token are compared as raw bytes; the scheme word and its single
  // space must match exactly.
  const std::string got = req.get_header_value("Authorization");
  if (!platform::constant_time_equal(got, "Bearer " + rules.token))
    return Refusal{401, "unauthorized"};
  return std::nullopt;
}

std::optional<Refusal> check_host(const Request& req) {
  // Two Host headers are two different claims; neither is trusted.
  if (req.get_header_value_count("Host") == 1)
    if (auto name = strict_host_name(req.get_header_value("Host")); name && kAllowedHosts.count(*name))
      return std::nullopt;
  return Refusal{400, "invalid host header"};
}

std::optional<Refusal> check_origin(const AccessRules& rules, const Request& req) {
  // A browser sends a form or a text/plain POST across sites without asking
  // first, so refusing only the preflight would still let any web page run a
  // route; every request from a page of another origin is refused instead.
  const std::size_t n = req.get_header_value_count("Origin");
  if (n == 0) return std::nullopt;
  if (n == 1 && rules.allowed_origins.count(req.get_header_value("Origin"))) return std::nullopt;
  return Refusal{403, "disallowed origin"};
}

std::optional<Refusal> check_access(const AccessRules& rules, const Request& req) {
  if (auto r = check_token(rules, req)) return r;
  if (auto r = check_host(req)) return r;
  return check_origin(rules, req);
}

void install_access_filters(HttpServer& server, const AccessRules& rules) {
  server.set_head_filter([&rules](const Request& req, Response& res) -> FilterResult {
    if (auto r = check_access(rules, req)) return {FilterResult::Refuse, r->status, r->detail};
    return apply_cors(rules, req, res);
  });
}

}  // namespace sidecar
