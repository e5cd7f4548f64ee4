// Token, host and cross-origin rules of the real service, in both modes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

using Json = nlohmann::json;

// One row of a check table. The tables fill it by position with braces, so changing the order of
// these fields changes what each row means.
struct Req {
  std::string name, method, path;
  Headers headers;
  int want_status;
  // A filled value is compared with the "detail" member of the JSON answer, so a row that expects
  // 400 shows whether the host check or something else refused it.
  std::string want_detail;  // empty: not checked
};

// Sends one request; answers "status detail" for a compact comparison.
std::string outcome(const SidecarProcess& svc, const Req& r) {
  auto c = svc.client();
  // A method other than GET and POST goes out as OPTIONS, so a row with "PUT" or a misspelt method
  // would quietly test a preflight instead.
  Result res = r.method == "GET"    ? c.Get(r.path.c_str(), r.headers)
                        : r.method == "POST" ? c.Post(r.path.c_str(), r.headers, "", "text/plain")
                                             : c.Options(r.path.c_str(), r.headers);
  // This text can't equal an expected value, which begins with a status number, so a lost
  // connection fails the row instead of dereferencing an empty result.
  if (!res) return "no answer";
  std::string out = std::to_string(res->status);
  if (!r.want_detail.empty()) {
    // With exceptions turned off, a body that is not JSON gives a discarded value, for which
    // is_object() is false. The raw body is then appended and appears in the failure message.
    Json body = Json::parse(res->body, nullptr, false);
    // dump() keeps the JSON quotes around a string, so a refusal reads 401 "unauthorized".
    // check_all() builds its expected text with the same quotes.
    out += " " + (body.is_object() && body.contains("detail") ? body["detail"].dump() : res->body);
  }
  return out;
}

void check_all(const SidecarProcess& svc, const std::vector<Req>& reqs) {
  for (const Req& r : reqs) {
    SCOPED_TRACE(r.name);
    std::string want = std::to_string(r.want_status);
    if (!r.want_detail.empty()) want += " \"" + r.want_detail + "\"";
    // EXPECT rather than ASSERT, so one failing row does not hide the results of the rows after
    // it.
    EXPECT_EQ(outcome(svc, r), want);
  }
}

// An allowed origin with a method and headers to ask for, and no Authorization value: browsers
// send preflights without credentials, so the token check has to let them through.
const Headers kPreflight = {{"Origin", "tauri://localhost"},
                                     {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "content-type, authorization"}};

TEST(Access, DevelopmentModeAsksForNoToken) {
  SidecarProcess svc;
  check_all(svc, {
      {"health", "GET", "/health", {}, 200, ""},
      {"reload without token", "POST", "/reload_model", {}, 200, ""},
      {"wrong token is ignored", "POST", "/reload_model", {{"Authorization", "Bearer nope"}}, 200, ""},
      {"localhost host", "GET", "/health", {{"Host", "localhost:1"}}, 200, ""},
      {"bad host", "GET", "/health", {{"Host", "evil.example"}}, 400, "invalid host header"},
      {"bad host with our port", "GET", "/health", {{"Host", "127.0.0.2:" + std::to_string(svc.port())}}, 400, "invalid host header"},
      {"userinfo after the port", "GET", "/health", {{"Host", "localhost:" + std::to_string(svc.port()) + "@evil"}}, 400, "invalid host header"},
      {"empty port", "GET", "/health", {{"Host", "localhost:"}}, 400, "invalid host header"},
      {"letters in the port", "GET", "/health", {{"Host", "127.0.0.1:80a"}}, 400, "invalid host header"},
      {"unknown route", "GET", "/nope", {}, 404, "Not Found"},
  });
}

// An empty token must not become a password that "Bearer " matches. That row therefore expects
// 503, the same as the request with no header at all, while health and preflights still answer.
TEST(Access, EmptyTokenInPackagedModeRefusesAllButHealth) {
  SidecarProcess svc({.env = {{"QUORV_SIDECAR_TOKEN", ""}}, .packaged = true});
  check_all(svc, {
      {"health", "GET", "/health", {}, 200, ""},
      {"reload", "POST", "/reload_model", {}, 503, "engine not configured"},
      {"redact", "POST", "/redact", {{"Authorization", "Bearer "}}, 503, "engine not configured"},
      {"preflight", "OPTIONS", "/redact", kPreflight, 200, ""},
  });
}

// The rows fix the order of the checks: a bad token with a bad host gives 401, a good token with a
// bad host gives 400. Health skips the token check but not the host check, and the exemption is
// for the exact path, so "/health/" gives 401. QUORV_DEV=1 is set to show that it does not switch
// the token off.
TEST(Access, PackagedModeChecksTheTokenFirst) {
  SidecarProcess svc({.env = {{"QUORV_SIDECAR_TOKEN", "s3cret"}, {"QUORV_DEV", "1"}}, .packaged = true});
  const Headers ok = {{"Authorization", "Bearer s3cret"}};
  check_all(svc, {
      {"health needs no token", "GET", "/health", {}, 200, ""},
      {"health ignores a bad token", "GET", "/health", {{"Authorization", "x"}}, 200, ""},
      {"right token", "POST", "/reload_model", ok, 200, ""},
      {"no token", "POST", "/reload_model", {}, 401, "unauthorized"},
      {"lower-case scheme", "POST", "/reload_model", {{"Authorization", "bearer s3cret"}}, 401, "unauthorized"},
      {"two spaces", "POST", "/reload_model", {{"Authorization", "Bearer  s3cret"}}, 401, "unauthorized"},
      {"token prefix", "POST", "/reload_model", {{"Authorization", "Bearer s3cre"}}, 401, "unauthorized"},
      {"token plus more", "POST", "/reload_model", {{"Authorization", "Bearer s3cret2"}}, 401, "unauthorized"},
      {"unknown route needs the token too", "GET", "/nope", {}, 401, "unauthorized"},
      {"a path that only decodes to /health", "GET", "/health/", {}, 401, "unauthorized"},
      {"preflight needs no token", "OPTIONS", "/reload_model", kPreflight, 200, ""},
      {"bad host, good token", "POST", "/reload_model", {{"Authorization", "Bearer s3cret"}, {"Host", "evil"}}, 400, "invalid host header"},
      {"bad host, bad token: token first", "POST", "/reload_model", {{"Authorization", "Bearer no"}, {"Host", "evil"}}, 401, "unauthorized"},
      {"bad host on health", "GET", "/health", {{"Host", "evil"}}, 400, "invalid host header"},
  });
}

TEST(Access, CrossOriginRules) {
  SidecarProcess svc({.env = {{"QUORV_SIDECAR_TOKEN", "t"}}, .packaged = true});
  auto c = svc.client();
  const Headers auth = {{"Authorization", "Bearer t"}};

  auto pre = c.Options("/reload_model", kPreflight);
  // ASSERT ends the test here when no answer came, because the lines below dereference the result.
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 200);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "tauri://localhost");
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  // The requested list comes back exactly as kPreflight sent it, including order and spacing.
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Headers"), "content-type, authorization");
  EXPECT_FALSE(pre->has_header("Access-Control-Allow-Credentials"));

  // Every shell origin is allowed; development origins only with QUORV_DEV=1.
  for (const char* origin : {"http://tauri.localhost", "https://tauri.localhost"}) {
    auto res = c.Post("/reload_model", {{"Origin", origin}, {"Authorization", "Bearer t"}}, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(res->has_header("Access-Control-Expose-Headers"));
  }
  // Any other origin is refused whatever the request: a page may send a form
  // or a text/plain POST across sites without a preflight.
  for (const char* origin : {"http://localhost:1430", "https://evil.example", "null"}) {
    SCOPED_TRACE(origin);
    // Health needs neither token nor preflight, so a 403 here shows that the origin alone is
    // enough for a refusal. The first origin is refused because QUORV_DEV is not set;
    // DevelopmentOriginsWithQuorvDev expects 200 for the same one.
    auto res = c.Get("/health", {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    auto bad_pre = c.Options("/reload_model", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(bad_pre);
    EXPECT_EQ(bad_pre->status, 403);
    EXPECT_FALSE(bad_pre->has_header("Access-Control-Allow-Origin"));
    // The token is right, so the refusal can come from nothing but the origin.
    auto simple = c.Post("/reload_model", {{"Origin", origin}, {"Authorization", "Bearer t"}}, "x", "text/plain");
    ASSERT_TRUE(simple);
    EXPECT_EQ(simple->status, 403);
    EXPECT_EQ(simple->body, R"({"detail":"disallowed origin"})");
  }

  // A request refused by the token check carries no cross-origin headers.
  auto refused = c.Post("/reload_model", {{"Origin", "tauri://localhost"}}, "", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // Without this header a browser hides the answer from the page, whose script sees a failed
  // request rather than a 401.
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
}

TEST(Access, DevelopmentOriginsWithQuorvDev) {
  SidecarProcess svc({.env = {{"QUORV_DEV", "1"}}});
  auto c = svc.client();
  for (const char* origin : {"http://localhost:1430", "http://127.0.0.1:1430", "tauri://localhost"}) {
    auto res = c.Options("/reload_model", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << origin;
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
  }
}

TEST(Access, RefusalsComeBeforeAnyBodyIsRead) {
  SidecarProcess svc({.env = {{"QUORV_SIDECAR_TOKEN", "t"}}, .packaged = true});
  // A valid Host leaves the token as the one thing wrong in the requests that use it.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(svc.port()) + "\r\n";
  // The headers announce 100 MB that never come: an answer can only arrive if
  // the refusal does not wait for the body.
  const std::string big = "POST /reload_model HTTP/1.1\r\n" + host +
                          "Authorization: Bearer wrong\r\nContent-Length: 100000000\r\n\r\n";
  // The connection ends with the answer, so the unread body can never be
  // taken for a next request.
  bool closed = false;
  // 65,536 of the announced 100,000,000 bytes are sent, so the body stays incomplete. Were they
  // read as a new request, a second status line would follow.
  std::string got = raw_exchange(svc.port(), big + std::string(65536, 'x'), std::chrono::seconds(4),
                                 /*until_close=*/true, &closed);
  EXPECT_TRUE(closed);
  // rfind with position 0 can match only at the start, so this asks whether the answer begins with
  // the text.
  EXPECT_EQ(got.rfind("HTTP/1.1 401", 0), 0u) << got;
  // Searching from index 1 skips the first status line.
  EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;  // one answer only
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_NE(got.find("{\"detail\":\"unauthorized\"}"), std::string::npos) << got;

  const std::string bad_host = "POST /reload_model HTTP/1.1\r\nHost: evil\r\n"
                               "Authorization: Bearer t\r\nContent-Length: 100000000\r\n\r\n";
  // The token is right here, so the 400 comes from the host check, which must not wait for the
  // body either.
  got = raw_exchange(svc.port(), bad_host, std::chrono::seconds(4));
  EXPECT_EQ(got.rfind("HTTP/1.1 400", 0), 0u) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;

  // A client that asks before sending is refused without being invited to send.
  const std::string expect = "POST /reload_model HTTP/1.1\r\n" + host +
                             "Expect: 100-continue\r\nContent-Length: 100000000\r\n\r\n";
  got = raw_exchange(svc.port(), expect, std::chrono::seconds(4));
  EXPECT_EQ(got.rfind("HTTP/1.1 401", 0), 0u) << got;
  EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  // The length of {"detail":"unauthorized"}: 10 characters up to the colon, 14 for the quoted word
  // and 1 for the closing brace.
  EXPECT_NE(got.find("Content-Length: 25"), std::string::npos) << got;
}

}  // namespace
}  // namespace sidecar::e2e
