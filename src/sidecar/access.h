#pragma once
// Access control of the HTTP application: the bearer token (packaged mode
// only), the trusted hosts and the cross-origin rules, applied to every
// request in that order before its route runs and before any body is read.
#include <optional>
#include <set>
#include <string>

#include "sidecar/config.h"
#include "sidecar/http_server.h"

namespace sidecar {

// The desktop shell's web-view origins (its custom scheme and its http and
// https origins on the shell's internal host name).
inline const std::set<std::string> kShellOrigins = {
    "tauri://localhost", "http://tauri.localhost", "https://tauri.localhost"};
// The development web server, added when QUORV_DEV is "1".
inline const std::set<std::string> kDevOrigins = {"http://127.0.0.1:1430",
                                                  "http://localhost:1430"};
inline const std::set<std::string> kAllowedHosts = {"127.0.0.1", "localhost"};
inline const std::set<std::string> kExemptPaths = {"/health"};
inline constexpr int kPreflightMaxAgeSeconds = 600;

struct AccessRules {
  std::set<std::string> allowed_origins;
  std::string token;
  bool token_required = false;
};

AccessRules access_rules(const Config& config);

// A refusal a filter decided: its status and the envelope's detail text.
struct Refusal {
  int status;
  std::string detail;
};

// (a) The token check: nullopt when the request passes.
std::optional<Refusal> check_token(const AccessRules& rules, const Request& req);

// (b) The host check: exactly one Host header, a name with an optional port
// of digits, and the name one of kAllowedHosts.
std::optional<Refusal> check_host(const Request& req);

// (c) The origin check: a request that carries an Origin header must carry
// exactly one, and an allowed one (403 "disallowed origin"), whatever its
// method; the cross-origin answer headers are added after the checks.
std::optional<Refusal> check_origin(const AccessRules& rules, const Request& req);

// (a), (b), then (c).
std::optional<Refusal> check_access(const AccessRules& rules, const Request& req);

// Installs the three filters as the server's head filter, which runs before
// routing and before any body is read (a refused client is never invited to
// send its body), then the cross-origin rules (a preflight is answered there).
// Every connection ends with its answer, so an unread body is never taken for
// a next request. `rules` must outlive `server`.
void install_access_filters(HttpServer& server, const AccessRules& rules);

}  // namespace sidecar
