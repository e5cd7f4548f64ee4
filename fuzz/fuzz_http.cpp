// libFuzzer target over the service's reading of a request: the request
// head as Boost.Beast parses it with the service's header limit, then the
// access filters (token, Host, Origin); and the multipart reader that walks
// an upload as it arrives.
//
// Input: a flag byte (bit 0: the token is required; bit 1: the development
// origins are allowed; bits 2-7: how the body is cut into pieces), then the
// bytes a client sends on one connection.
//
// Checks: a request the filters admit has exactly one allowed Host, at most
// one Origin and an allowed one, and the token when it is required; a
// multipart body walked in pieces gives the same parts and bytes as walked
// whole, and never more content than the body holds.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/access.h"
#include "sidecar/http_form.h"
#include "sidecar/http_server.h"

namespace {

namespace bhttp = boost::beast::http;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

constexpr std::string_view kToken = "fuzz-token-0123456789";

// The request head of `raw` as the server reads it; false when Beast refuses it.
bool parse_head(const std::string& raw, sidecar::Request& req, std::string& body) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(sidecar::kMaxHeadBytes));
  parser.body_limit(1u << 20);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(raw), ec);
  if (ec || !parser.is_header_done()) return false;
  const auto& m = parser.get();
  req.method = std::string(m.method_string());
  const std::string_view target = m.target();
  req.path = std::string(target.substr(0, target.find('?')));
  for (const auto& f : m) req.headers.emplace(std::string(f.name_string()), std::string(f.value()));
  body = raw.substr(std::min(raw.size(), raw.find("\r\n\r\n") + 4));
  return true;
}

// The parts a multipart walk saw, flattened: "name|filename|content" each.
struct Walk {
  std::vector<std::string> parts;
  bool ok = false;
};

Walk walk_pieces(const std::string& body, const std::string& boundary, std::size_t piece) {
  Walk w;
  sidecar::detail::MultipartReader reader(
      boundary,
      [&](const sidecar::FormPart& p) {
        w.parts.push_back(p.name + "|" + p.filename + "|");
        return true;
      },
      [&](const char* d, std::size_t n) {
        check(!w.parts.empty(), "content comes after a part head");
        w.parts.back().append(d, n);
        return true;
      });
  bool fed = true;
  for (std::size_t at = 0; fed && at < body.size(); at += piece)
    fed = reader.feed(std::string_view(body).substr(at, piece));
  w.ok = fed && reader.complete();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool token_required = (data[0] & 1) != 0;
  const bool dev = (data[0] & 2) != 0;
  const std::size_t piece = 1 + (data[0] >> 2);
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);

  sidecar::Request req;
  std::string body;
  if (!parse_head(raw, req, body)) return 0;

  sidecar::AccessRules rules;
  rules.allowed_origins = sidecar::kShellOrigins;
  if (dev) rules.allowed_origins.insert(sidecar::kDevOrigins.begin(), sidecar::kDevOrigins.end());
  rules.token = std::string(kToken);
  rules.token_required = token_required;
  if (!sidecar::check_access(rules, req)) {
    static const std::regex host("(127\\.0\\.0\\.1|localhost)(:[0-9]{1,5})?");
    check(req.get_header_value_count("Host") == 1, "one Host header");
    check(std::regex_match(req.get_header_value("Host"), host), "an allowed Host");
    const std::size_t origins = req.get_header_value_count("Origin");
    check(origins == 0 || (origins == 1 && rules.allowed_origins.count(req.get_header_value("Origin"))),
          "no Origin or one allowed Origin");
    if (token_required && req.method != "OPTIONS" && req.path != "/health")
      check(req.get_header_value("Authorization") == "Bearer " + std::string(kToken), "the token");
  }

  const std::string boundary = sidecar::detail::boundary_of(req.get_header_value("Content-Type"));
  if (!boundary.empty()) {
    const Walk whole = walk_pieces(body, boundary, body.size() + 1);
    const Walk cut = walk_pieces(body, boundary, piece);
    check(whole.ok == cut.ok, "the same verdict in pieces");
    if (whole.ok) check(whole.parts == cut.parts, "the same parts in pieces");
    std::size_t content = 0;
    for (const std::string& p : cut.parts) content += p.size();
    check(content <= body.size() + 2 * cut.parts.size(), "no more content than the body");
  }
  for (const auto& [k, v] : sidecar::detail::parse_urlencoded(req.query)) (void)k, (void)v;
  return 0;
}
