#include "sidecar/access.h"

#include <cctype>
#include <cstdlib>

#include "platform/process.h"
#include "sidecar/budget.h"
#include "sidecar/http.h"

namespace sidecar {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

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

// The body of a refused request stays unread; the server serves one request
// per connection (configure_server), so every answer, these included, carries
// "Connection: close" and the connection ends with it.
void refuse_early(httplib::Response& res, const Refusal& r) {
  send_refusal(res, r.status, r.detail);
}

// Cross-origin rules: any method, any request header, no credentials, no
// exposed headers. Answers a preflight itself; otherwise adds the allow
// header for an allowed origin and lets the route run.
HandlerResponse apply_cors(const AccessRules& rules, const httplib::Request& req,
                           httplib::Response& res) {
  if (!req.has_header("Origin")) return HandlerResponse::Unhandled;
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
    return HandlerResponse::Handled;
  }
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  return HandlerResponse::Unhandled;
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

std::optional<Refusal> check_token(const AccessRules& rules, const httplib::Request& req) {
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

std::optional<Refusal> check_host(const httplib::Request& req) {
  // Two Host headers are two different claims; neither is trusted.
  if (req.get_header_value_count("Host") == 1)
    if (auto name = strict_host_name(req.get_header_value("Host")); name && kAllowedHosts.count(*name))
      return std::nullopt;
  return Refusal{400, "invalid host header"};
}

std::optional<Refusal> check_origin(const AccessRules& rules, const httplib::Request& req) {
  // A browser sends a form or a text/plain POST across sites without asking
  // first, so refusing only the preflight would still let any web page run a
  // route; every request from a page of another origin is refused instead.
  const std::size_t n = req.get_header_value_count("Origin");
  if (n == 0) return std::nullopt;
  if (n == 1 && rules.allowed_origins.count(req.get_header_value("Origin"))) return std::nullopt;
  return Refusal{403, "disallowed origin"};
}

std::optional<Refusal> check_body(const httplib::Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") return std::nullopt;
  const bool has_length = req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
  const long long length = has_length ? std::atoll(req.get_header_value("Content-Length").c_str()) : 0;
  auto [status, detail] = body_refusal(req.path, has_length, length);
  if (status == 0) return std::nullopt;
  return Refusal{status, detail};
}

std::optional<Refusal> check_access(const AccessRules& rules, const httplib::Request& req) {
  if (auto r = check_token(rules, req)) return r;
  if (auto r = check_host(req)) return r;
  return check_origin(rules, req);
}

void install_access_filters(httplib::Server& server, const AccessRules& rules) {
  server.set_expect_100_continue_handler(
      [&rules](const httplib::Request& req, httplib::Response& res) {
        auto r = check_access(rules, req);
        if (!r) r = check_body(req);
        if (r) {
          refuse_early(res, *r);
          // This early answer is written without a length of its own.
          res.set_header("Content-Length", std::to_string(res.body.size()));
          return r->status;
        }
        return 100;
      });
  server.set_pre_routing_handler([&rules](const httplib::Request& req, httplib::Response& res) {
    if (auto r = check_access(rules, req)) {
      refuse_early(res, *r);
      return HandlerResponse::Handled;
    }
    if (auto r = check_body(req)) {
      refuse_early(res, *r);
      return HandlerResponse::Handled;
    }
    return apply_cors(rules, req, res);
  });
}

}  // namespace sidecar
