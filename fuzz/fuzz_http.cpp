// libFuzzer target over the service's reading of a request head: the head
// rewrite of the connection layer (normalise_head), then the HTTP library's
// parsing with the service's server settings and access filters (token, Host,
// Origin, body bound), answered from memory instead of a socket.
//
// Input: a flag byte (bit 0: the token is required; bit 1: the development
// origins are allowed), then the bytes a client sends on one connection.
//
// Checks: normalise_head either leaves the buffer alone (when it asks for
// more bytes) or returns a buffer it leaves alone when asked again, whose
// body is the tail of the original body; a route runs only for a request
// with exactly one allowed Host, at most one Origin and an allowed one, the
// token when it is required, and (JSON routes) a Content-Length within bound;
// every answer is a status line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "sidecar/access.h"
#include "sidecar/budget.h"
#include "sidecar/fields.h"
#include "sidecar/http.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

constexpr std::string_view kToken = "fuzz-token-0123456789";

// One connection held in memory: reads come from the request, writes go to
// the answer.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string in) : in_(std::move(in)) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 50000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8756;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  std::string out;

 private:
  std::string in_;
  std::size_t pos_ = 0;
};

// What the routes saw during one run.
struct Seen {
  bool token_required = false;
  bool dev = false;
  int routes_run = 0;
};
Seen seen;

const std::set<std::string>& allowed_origins() {
  static const std::set<std::string> all = [] {
    std::set<std::string> s = sidecar::kShellOrigins;
    s.insert(sidecar::kDevOrigins.begin(), sidecar::kDevOrigins.end());
    return s;
  }();
  return seen.dev ? all : sidecar::kShellOrigins;
}

// What every route may rely on, stated without the access code's helpers.
void check_admitted(const httplib::Request& req) {
  ++seen.routes_run;
  static const std::regex host("(127\\.0\\.0\\.1|localhost)(:[0-9]{1,5})?");
  check(req.get_header_value_count("Host") == 1, "one Host header");
  check(std::regex_match(req.get_header_value("Host"), host), "an allowed Host");
  const std::size_t origins = req.get_header_value_count("Origin");
  check(origins == 0 || (origins == 1 && allowed_origins().count(req.get_header_value("Origin"))),
        "no Origin or one allowed Origin");
  if (seen.token_required && req.path != "/health")
    check(req.get_header_value("Authorization") == "Bearer " + std::string(kToken), "the token");
}

class MemoryServer : public httplib::Server {
 public:
  MemoryServer() {
    sidecar::configure_server(*this);
    sidecar::install_access_filters(*this, rules);
    Get("/health", [](const httplib::Request& req, httplib::Response& res) {
      check_admitted(req);
      sidecar::send_json(res, sidecar::Json{{"ok", true}});
    });
    Post("/redact", [](const httplib::Request& req, httplib::Response& res) {
      check_admitted(req);
      check(!req.has_header("Transfer-Encoding"), "a JSON body has a length");
      check(std::atoll(req.get_header_value("Content-Length").c_str()) <= sidecar::kMaxJsonBody,
            "a JSON body within bound");
      static constexpr sidecar::Field kFields[] = {
          {"text", sidecar::FieldKind::Text, sidecar::Required::Yes},
          {"items", sidecar::FieldKind::ObjectList, sidecar::Required::No, sidecar::Nullable::Yes},
      };
      sidecar::send_json(res, sidecar::parse_json_body(req.body, kFields));
    });
    Post("/ingest", [](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
      check_admitted(req);
      std::size_t bytes = 0;
      if (req.is_multipart_form_data()) {
        reader([](const httplib::MultipartFormData&) { return true; },
               [&](const char*, std::size_t n) { return (bytes += n) < (1u << 20); });
      } else {
        reader([&](const char*, std::size_t n) { return (bytes += n) < (1u << 20); });
      }
      sidecar::send_json(res, sidecar::Json{{"bytes", bytes}});
    });
  }

  std::string answer(std::string request) {
    MemoryStream strm(std::move(request));
    bool closed = false;
    process_request(strm, /*close_connection=*/true, closed, nullptr);
    return std::move(strm.out);
  }

  sidecar::AccessRules rules;
};

MemoryServer& server() {
  static MemoryServer s;
  return s;
}

std::size_t head_end(const std::string& buf) {
  const std::size_t end = buf.find("\r\n\r\n");
  return end == std::string::npos ? end : end + 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  seen = Seen{(data[0] & 1) != 0, (data[0] & 2) != 0, 0};
  const std::string original(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string buf = original;
  if (head_end(buf) != std::string::npos) {
    if (!sidecar::detail::normalise_head(buf)) {
      check(buf == original, "a buffer waiting for more bytes is untouched");
    } else {
      std::string again = buf;
      check(sidecar::detail::normalise_head(again) && again == buf, "normalising twice changes nothing");
      const std::string_view body = std::string_view(buf).substr(head_end(buf));
      check(std::string_view(original).substr(head_end(original)).ends_with(body),
            "the body is kept");
    }
  }

  MemoryServer& s = server();
  s.rules.allowed_origins = allowed_origins();
  s.rules.token = std::string(kToken);
  s.rules.token_required = seen.token_required;
  const std::string answer = s.answer(buf);
  check(answer.empty() || answer.starts_with("HTTP/1.1 "), "an answer is a status line");
  return 0;
}
