#pragma once
// Access control of the HTTP application: the bearer token (packaged mode
// only), the trusted hosts and the cross-origin rules, applied to every
// request in that order before its route runs and before any body is read.
#include <httplib.h>

#include <optional>
#include <set>
#include <string>

#include "sidecar/config.h"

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
std::optional<Refusal> check_token(const AccessRules& rules, const httplib::Request& req);

// (b) The host check: exactly one Host header, a name with an optional port
// of digits, and the name one of kAllowedHosts.
std::optional<Refusal> check_host(const httplib::Request& req);

// (c) The origin check: a request that carries an Origin header must carry
// exactly one, and an allowed one (403 "disallowed origin"), whatever its
// method; the cross-origin answer headers are added after the checks.
std::optional<Refusal> check_origin(const AccessRules& rules, const httplib::Request& req);

// The body bound (budget.h): a JSON or form body past kMaxJsonBody, or
// without a length, is refused from its head; upload routes bound their own.
std::optional<Refusal> check_body(const httplib::Request& req);

// (a), (b), then (c).
std::optional<Refusal> check_access(const AccessRules& rules, const httplib::Request& req);

// Installs the three filters on `server`: the pre-routing handler and the
// Expect: 100-continue handler both run all three, so that a refused
// client is never invited to send its body. Early refusals close the
// connection (see configure_server), since their body stays unread. `rules`
// must outlive `server`.
void install_access_filters(httplib::Server& server, const AccessRules& rules);

}  // namespace sidecar
