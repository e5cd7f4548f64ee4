// The connection layer of the real service against clients that try to
// exhaust it: compressed bodies, bodies on methods that carry none, slow
// bodies, idle floods, a low descriptor limit and large uploads at once.
// Memory is read from the service's own peak resident size (VmHWM).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when unreadable.
long proc_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The soft and hard "Max open files" of a process.
std::pair<std::string, std::string> open_files_limit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Max open files", 0) == 0) {
      char soft[32] = {}, hard[32] = {};
      std::sscanf(line.c_str() + 14, "%31s %31s", soft, hard);
      return {soft, hard};
    }
  return {};
}

// Raises this test process's own descriptor limit so it can hold a flood.
void raise_own_limit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// The milliseconds one GET /health takes; -1 when it is not answered 200
// within `limit`.
long health_ms(const SidecarProcess& svc, std::chrono::milliseconds limit = 3s) {
  const auto t0 = Clock::now();
  const std::string got = raw_exchange(svc.port(), "GET /health HTTP/1.1\r\n" + host_line(svc) + "\r\n", limit);
  if (status_of(got) != 200) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Sends `head`, then up to `body_bytes` of zeros in pieces and `tail` while
// watching for an answer; stops sending as soon as one begins. The answer
// (whatever came until the server closed or `limit` passed) and the zero
// bytes sent.
std::pair<std::string, std::size_t> post_streaming(int port, const std::string& head, std::size_t body_bytes,
                                                   std::chrono::milliseconds limit, const std::string& tail = "") {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  static const std::string piece(1 << 20, '\0');
  std::size_t sent = 0;
  std::string got;
  char buf[4096];
  for (const auto end = Clock::now() + limit; Clock::now() < end;) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < body_bytes && got.empty() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), body_bytes - sent), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (sent == body_bytes && !tail.empty()) ::send(fd, tail.data(), tail.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
  return {got, sent};
}

// gzip's output for `bytes` zero bytes.
std::string gzip_of_zeros(std::size_t bytes) {
  FILE* p = ::popen(("head -c " + std::to_string(bytes) + " /dev/zero | gzip -c").c_str(), "r");
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(HttpLimits, CompressedBodiesAreRefusedAndNeverInflated) {
  SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}});
  const long before = proc_kib(svc.pid(), "VmHWM");
  // 400 MB of zeros in some 400 KB: inflated, it would show in the peak.
  const std::string bomb = gzip_of_zeros(400u << 20);
  ASSERT_LT(bomb.size(), 1u << 20);
  struct Case {
    std::string path, content_type, encoding_header;
  };
  const std::vector<Case> cases = {
      {"/redact", "application/json", "Content-Encoding: gzip\r\n"},
      {"/redact", "application/json", "Content-Encoding: deflate\r\n"},
      {"/health", "text/plain", "Content-Encoding: br\r\n"},
      {"/jobs/redact_file", "multipart/form-data; boundary=x", "Content-Encoding: gzip\r\n"},
      {"/redact", "application/json", "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.encoding_header);
    const std::string got = raw_exchange(svc.port(), "POST " + c.path + " HTTP/1.1\r\n" + host_line(svc) +
                                                         "Content-Type: " + c.content_type + "\r\n" + c.encoding_header +
                                                         "Content-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
                                         5s);
    EXPECT_EQ(status_of(got), 415) << got.substr(0, 300);
    EXPECT_NE(body_of(got).find("\"detail\""), std::string::npos) << got.substr(0, 300);
  }
  // A transfer coding other than chunked is a compression too.
  const std::string te = raw_exchange(svc.port(), "POST /redact HTTP/1.1\r\n" + host_line(svc) +
                                                      "Content-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                                      "5\r\nabcde\r\n0\r\n\r\n",
                                      5s);
  EXPECT_EQ(status_of(te), 415) << te;
  EXPECT_LT(proc_kib(svc.pid(), "VmHWM") - before, 100 * 1024);
  // Identity is no encoding at all.
  auto ok = svc.client().Post("/redact", {{"Content-Encoding", "identity"}},
                              R"({"text": "Mira Tollan", "items": [{"text": "Mira Tollan", "type": "PERSON"}]})",
                              "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
}

TEST(HttpLimits, BodiesOnMethodsWithoutOneAreRefusedUnread) {
  SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}});
  const long before = proc_kib(svc.pid(), "VmHWM");
  // Each announces far more than it sends: only a refusal from the head can
  // come back before the time runs out.
  const std::vector<std::string> heads = {
      "DELETE /health HTTP/1.1\r\n" + host_line(svc) + "Content-Length: 419430400\r\n\r\n",
      "GET /health HTTP/1.1\r\n" + host_line(svc) + "Content-Length: 419430400\r\n\r\n",
      "PRI /health HTTP/1.1\r\n" + host_line(svc) + "Transfer-Encoding: chunked\r\n\r\n",
      "OPTIONS /redact HTTP/1.1\r\n" + host_line(svc) + "Transfer-Encoding: chunked\r\n\r\n",
  };
  for (const std::string& head : heads) {
    SCOPED_TRACE(head.substr(0, head.find('\r')));
    const auto t0 = Clock::now();
    auto [got, sent] = post_streaming(svc.port(), head, 64u << 20, 5s);
    EXPECT_EQ(status_of(got) / 100, 4) << got;
    EXPECT_LT(Clock::now() - t0, 3s);
    EXPECT_LT(sent, 64u << 20);
  }
  EXPECT_LT(proc_kib(svc.pid(), "VmHWM") - before, 64 * 1024);
  EXPECT_GE(health_ms(svc), 0);
}

TEST(HttpLimits, HeadsThatContradictThemselvesAndWrongMethods) {
  SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}});
  // Two different lengths: which one frames the body is anyone's guess.
  std::string got = raw_exchange(svc.port(), "POST /redact HTTP/1.1\r\n" + host_line(svc) +
                                                 "Content-Type: application/json\r\nContent-Length: 2\r\n"
                                                 "Content-Length: 40\r\n\r\n{}",
                                 3s);
  EXPECT_EQ(status_of(got), 400) << got;
  // A known path with a method it does not take, and an unknown path.
  got = raw_exchange(svc.port(), "DELETE /jobs/abc HTTP/1.1\r\n" + host_line(svc) + "\r\n", 3s);
  EXPECT_EQ(status_of(got), 405) << got;
  EXPECT_EQ(body_of(got), R"({"detail":"Method Not Allowed"})");
  got = raw_exchange(svc.port(), "GET /reload_model HTTP/1.1\r\n" + host_line(svc) + "\r\n", 3s);
  EXPECT_EQ(status_of(got), 405) << got;
  got = raw_exchange(svc.port(), "GET /nope HTTP/1.1\r\n" + host_line(svc) + "\r\n", 3s);
  EXPECT_EQ(status_of(got), 404) << got;
  // An upload without a length is refused unless it is chunked; a chunked
  // JSON body is refused (it needs a length).
  got = raw_exchange(svc.port(), "POST /ingest HTTP/1.1\r\n" + host_line(svc) +
                                     "Content-Type: multipart/form-data; boundary=x\r\n\r\n",
                     3s);
  EXPECT_EQ(status_of(got), 411) << got;
  const std::string form = "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.md\"\r\n\r\n"
                           "Mira Tollan\r\n--x--\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", form.size());
  got = raw_exchange(svc.port(), "POST /ingest HTTP/1.1\r\n" + host_line(svc) +
                                     "Content-Type: multipart/form-data; boundary=x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                     size + "\r\n" + form + "\r\n0\r\n\r\n",
                     5s);
  EXPECT_EQ(status_of(got), 200) << got;
  EXPECT_NE(body_of(got).find("\"text\":\"Mira Tollan\""), std::string::npos) << got;
}

TEST(HttpLimits, SlowBodiesNeverHoldUpHealth) {
  SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}});
  // Eight clients send a body a byte at a time, on a JSON route and an
  // upload route; their heads arrive together.
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(connect_loopback(svc.port()));
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 8; ++i) {
    const std::string path = i % 2 ? "/redact" : "/jobs/redact_file";
    const std::string head = "POST " + path + " HTTP/1.1\r\n" + host_line(svc) +
                             "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 100000\r\n\r\n";
    ::send(slow[i], head.data(), head.size(), MSG_NOSIGNAL);
  }
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    while (!stop) {
      for (int fd : slow) ::send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
  });
  long worst = 0;
  for (int i = 0; i < 40; ++i) {
    const long ms = health_ms(svc, 3s);
    EXPECT_GE(ms, 0) << "health check " << i;
    worst = std::max(worst, ms);
    std::this_thread::sleep_for(100ms);
  }
  // Generous: the figure itself belongs to the benchmark.
  EXPECT_LT(worst, 1000);
  // A real request is served beside them.
  auto res = svc.client().Post("/redact", R"({"text": "Mira Tollan", "items": [{"text": "Mira Tollan", "type": "PERSON"}]})",
                               "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  stop = true;
  trickler.join();
  for (int fd : slow) ::close(fd);
}

TEST(HttpLimits, AThousandIdleConnectionsStayOpenAndHealthAnswers) {
  raise_own_limit();
  SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}});
  std::vector<int> idle;
  // A flood that keeps coming while well-behaved requests are made.
  std::thread flood([&] {
    for (int i = 0; i < 1000; ++i) idle.push_back(connect_loopback(svc.port()));
  });
  int answered = 0;
  for (int i = 0; i < 50; ++i) answered += health_ms(svc, 3s) >= 0 ? 1 : 0;
  flood.join();
  EXPECT_EQ(answered, 50);
  for (int i = 0; i < 20; ++i) EXPECT_GE(health_ms(svc, 3s), 0) << i;
  // None of the idle connections was closed to make room (each is closed
  // only when its head is late).
  int open = 0;
  for (int fd : idle) {
    char c;
    open += (fd >= 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ? 1 : 0;
  }
  EXPECT_EQ(open, 1000);
  for (int fd : idle) ::close(fd);
}

TEST(HttpLimits, FloodAtALowDescriptorLimit) {
  raise_own_limit();
  struct Case {
    std::string name, limit;
  };
  // A soft limit of 256 (raised at start to the hard one), then soft and hard
  // both 256 (the connection cap leaves room for documents).
  for (const Case& c : std::vector<Case>{{"soft", "256:"}, {"soft and hard", "256:256"}}) {
    SCOPED_TRACE(c.name);
    SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}, .shell = "exec prlimit --nofile=" + c.limit + " \"$0\""});
    const auto [soft, hard] = open_files_limit(svc.pid());
    EXPECT_EQ(soft, hard);
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(connect_loopback(svc.port()));
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 10; ++i) EXPECT_GE(health_ms(svc, 3s), 0) << i;
    auto res = svc.client().Post("/redact", R"({"text": "Mira Tollan", "items": [{"text": "Mira Tollan", "type": "PERSON"}]})",
                                 "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(svc.terminate(), 0);
  }
}

TEST(HttpLimits, LargeUploadsAtOnceStayWithinTheBudget) {
  SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}});
  const long before = proc_kib(svc.pid(), "VmHWM");
  const std::size_t size = 200u << 20;
  const std::string form_head = "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n\r\n";
  struct Outcome {
    std::string answer;
    std::size_t sent = 0;
  };
  std::vector<Outcome> out(3);
  std::vector<std::thread> senders;
  const std::vector<std::string> paths = {"/jobs/redact_file", "/redact_file", "/ingest"};
  for (int i = 0; i < 3; ++i)
    senders.emplace_back([&, i] {
      const std::string head = "POST " + paths[i] + " HTTP/1.1\r\n" + host_line(svc) +
                               "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
                               std::to_string(form_head.size() + size + 9) + "\r\n\r\n" + form_head;
      auto [got, sent] = post_streaming(svc.port(), head, size, 60s, "\r\n--x--\r\n");
      out[i] = {got, sent};
    });
  for (std::thread& t : senders) t.join();
  int refused = 0;
  for (const Outcome& o : out) {
    SCOPED_TRACE(o.answer.substr(0, 200));
    if (status_of(o.answer) != 413) continue;
    ++refused;
    // Refused from the head: most of the body was never sent.
    EXPECT_LT(o.sent, size / 2);
    EXPECT_NE(body_of(o.answer).find("MB of documents"), std::string::npos);
  }
  // Some 256 MB of uploads are held at once: one of 200 MB goes through,
  // the others are refused before they are read.
  EXPECT_EQ(refused, 2);
  EXPECT_LT(proc_kib(svc.pid(), "VmHWM") - before, 300 * 1024);
  EXPECT_GE(health_ms(svc), 0);
}

}  // namespace
}  // namespace sidecar::e2e
