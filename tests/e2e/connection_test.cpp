// The real service under hostile and careless clients, over raw sockets:
// slow and idle connections, bodiless POSTs and empty forms, strict Host and
// Origin rules, and JSON nested deep enough to break a recursive walk.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "docx_fixture.h"
#include "job_client.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the peer closed `fd` (a read returns 0 or fails) within `limit`.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  timeval tv{0, 50000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  for (const auto end = Clock::now() + limit; Clock::now() < end;) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

TEST(Connections, SlowAndIdleConnectionsNeverHoldUpHealth) {
  SidecarProcess svc;
  // 300 connections that never say anything, then 64 that trickle a request
  // head a byte at a time: far more than a worker pool and the library's
  // backlog of 5. Past 256 silent connections the oldest ones are closed.
  std::vector<int> slow, idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connect_loopback(svc.port()));
  for (int i = 0; i < 64; ++i) slow.push_back(connect_loopback(svc.port()));
  const std::string head = "POST /reload_model HTTP/1.1\r\n" + host_line(svc);
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    for (std::size_t at = 0; !stop && at < head.size(); ++at) {
      for (int fd : slow) ::send(fd, &head[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const std::string got = raw_exchange(svc.port(), "GET /health HTTP/1.1\r\n" + host_line(svc) + "\r\n", 3s);
    EXPECT_EQ(status_of(got), 200) << "health check " << i;
    EXPECT_LT(Clock::now() - t0, 3s);
  }
  // A request head must be whole within 10 seconds of the connection,
  // however steadily it trickles: the slow ones are closed by then.
  int closed = 0;
  for (int fd : slow) closed += closed_within(fd, 12s) ? 1 : 0;
  stop = true;
  trickler.join();
  EXPECT_EQ(closed, 64);
  for (int fd : slow) ::close(fd);
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(svc.wait_healthy(2s));
}

TEST(Connections, BodilessPostsAndEmptyFormsAreEmptyBodies) {
  SidecarProcess svc;
  const std::string id = start_job(svc, "a.md", "Mira Tollan\n", {{"items", R"([{"text": "Mira Tollan", "type": "PERSON"}])"}});
  wait_done(svc, id);
  struct Case {
    std::string path;
    std::string want_body;
  };
  const std::vector<Case> cases = {
      {"/reload_model", R"({"ok":true})"},
      {"/jobs/" + id + "/release", R"({"ok":true})"},
      {"/jobs/" + id + "/cancel", R"({"ok":true})"},
      {"/jobs/" + id + "/save", ""},  // saved into ~/Downloads: checked below
      {"/jobs/" + id + "/discard", R"({"ok":true})"},
  };
  std::filesystem::create_directories(svc.home() + "/Downloads");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // No Content-Length, no body: an empty body, answered at once.
    auto t0 = Clock::now();
    std::string got = raw_exchange(svc.port(), "POST " + c.path + " HTTP/1.1\r\n" + host_line(svc) + "\r\n", 4s);
    EXPECT_EQ(status_of(got), 200) << got;
    EXPECT_LT(Clock::now() - t0, 2s);
    if (!c.want_body.empty()) EXPECT_EQ(body_of(got), c.want_body);
    // An empty FormData as a browser sends it.
    const std::string form = "------WebKitFormBoundaryQx7--\r\n";
    got = raw_exchange(svc.port(), "POST " + c.path + " HTTP/1.1\r\n" + host_line(svc) +
                                       "Content-Type: multipart/form-data; boundary=----WebKitFormBoundaryQx7\r\n"
                                       "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form,
                       4s);
    EXPECT_EQ(status_of(got), 200) << got;
    if (!c.want_body.empty()) EXPECT_EQ(body_of(got), c.want_body);
  }
  EXPECT_EQ(listing(svc.home() + "/Downloads"), "a (redacted).md");
}

TEST(Connections, HostAndOriginAreCheckedBeforeTheBody) {
  SidecarProcess svc;
  const std::string two_hosts = "GET /health HTTP/1.1\r\n" + host_line(svc) + host_line(svc) + "\r\n";
  EXPECT_EQ(status_of(raw_exchange(svc.port(), two_hosts, 3s)), 400);
  // A cross-site form POST is refused without its body being read: the
  // announced 100 MB never come.
  const std::string cross = "POST /redact HTTP/1.1\r\n" + host_line(svc) +
                            "Origin: https://evil.example\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 100000000\r\n\r\n{";
  const std::string got = raw_exchange(svc.port(), cross, 3s);
  EXPECT_EQ(status_of(got), 403) << got;
  EXPECT_EQ(body_of(got), R"({"detail":"disallowed origin"})");
}

TEST(Connections, DeeplyNestedJsonIsRefusedAndTheServiceLives) {
  SidecarProcess svc;
  auto c = svc.client();
  const std::string deep_array = std::string(60000, '[') + std::string(60000, ']');
  std::string deep_object;
  for (int i = 0; i < 100000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(100000, '}');
  for (const std::string* v : std::vector<const std::string*>{&deep_array, &deep_object}) {
    auto res = c.Post("/redact", R"({"text": "Mira Tollan", "items": [{"text": )" + *v + "}]}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << res->body.substr(0, 200);
    EXPECT_EQ(res->body, R"({"detail":"the request body is nested deeper than 32 levels"})");
    Answer a = post_job(svc, "a.md", "Mira Tollan\n", {{"items", "[{\"text\": " + *v + "}]"}});
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body.dump(), R"({"detail":"items is nested deeper than 32 levels"})");
  }
  // Nesting within the bound still parses: strings may hold any brackets.
  auto ok = c.Post("/redact", R"({"text": "[[[{{{ Mira", "items": []})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(svc.wait_healthy(1s));
}

TEST(Connections, InputsPastTheirBudgetAreRefusedNamingTheLimit) {
  SidecarProcess svc;
  // A JSON body over 32 MB is refused from its head: its bytes never come.
  std::string got = raw_exchange(svc.port(), "POST /redact HTTP/1.1\r\n" + host_line(svc) +
                                                 "Content-Type: application/json\r\nContent-Length: 200000000\r\n\r\n{",
                                 3s);
  EXPECT_EQ(status_of(got), 413) << got;
  EXPECT_EQ(body_of(got), "{\"detail\":\"This request is over 32 MB \u2014 larger than Quorvane can handle right now.\"}");
  got = raw_exchange(svc.port(), "POST /redact HTTP/1.1\r\n" + host_line(svc) +
                                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", 3s);
  EXPECT_EQ(status_of(got), 411) << got;

  const std::string too_long = "{\"text\": \"" + std::string(4000001, 'a') + "\", \"items\": []}";
  auto res = svc.client().Post("/redact", too_long, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(res->body, "{\"detail\":\"This text is over 4,000,000 characters \u2014 larger than Quorvane can handle right now.\"}");

  // A small .docx whose document part unpacks to 40 MB of paragraphs.
  std::string body;
  const std::string p = "<w:p><w:r><w:t>" + std::string(200, 'x') + "</w:t></w:r></w:p>";
  while (body.size() < (40u << 20)) body += p;
  const std::string docx = fixture::DocxFixture{}.body(body).bytes();
  ASSERT_LT(docx.size(), 2u << 20);
  const std::string why = "its text is too large: over 12 MB when unpacked \u2014 larger than Quorvane can handle right now";
  Answer a = post_job(svc, "huge.docx", docx, {{"items", "[]"}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(wait_done(svc, a.body["job_id"])["error"], "DOCX redaction failed: " + why);
  FormItems form = {{"file", docx, "huge.docx", "application/octet-stream"}};
  Answer ingest = answer_of(svc.client().Post("/ingest", form));
  EXPECT_EQ(ingest.status, 422);
  EXPECT_EQ(ingest.body["detail"], "could not read this .docx file: " + why);
  EXPECT_TRUE(svc.wait_healthy(1s));
}

}  // namespace
}  // namespace sidecar::e2e
