// The HTTP server in process: a full handler pool answers 503 at once while
// an inline route still answers; the multipart reader gives the same form
// however the body is cut; form fields from the query, a URL-encoded body and
// a multipart body.
#include "sidecar/http_form.h"
#include "sidecar/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http_client.h"

namespace sidecar {
namespace {

using namespace std::chrono_literals;

// The requests parked on /block number exactly the handler threads plus the queue places, so the
// extra one sent from the test thread has nowhere to wait. The handlers capture locals by
// reference, which means every blocked request must be answered before this function returns.
TEST(HttpServer, AFullPoolAnswers503AtOnceAndInlineRoutesStillAnswer) {
  HttpServer server;
  std::mutex mu;
  std::condition_variable cv;
  // Read and written only under mu. The counter below is atomic because the test thread polls it
  // without taking the lock.
  bool release = false;
  std::atomic<int> entered{0};
  server.Post("/block", [&](const Request&, Response& res) {
    ++entered;
    std::unique_lock lk(mu);
    // The predicate covers spurious wake-ups and also late arrivals: a queued request that starts
    // after the release finds it true and does not sleep.
    cv.wait(lk, [&] { return release; });
    send_json(res, Json{{"ok", true}});
  });
  server.GetInline("/health", [](const Request&, Response& res) { send_json(res, Json{{"ok", true}}); });
  // Port 0 lets the system pick a free port. Binding happens before the listening thread starts,
  // so server.port() is already known when the client is built.
  ASSERT_TRUE(server.bind_loopback(0));
  std::thread io([&] { server.listen_after_bind(); });
  e2e::Client client("127.0.0.1", server.port());

  // Every thread busy and every queue place taken.
  std::vector<std::thread> blocked;
  std::atomic<int> ok{0};
  for (int i = 0; i < kHandlerThreads + kHandlerQueue; ++i)
    blocked.emplace_back([&] {
      auto res = client.Post("/block", "", "text/plain");
      if (res && res->status == 200) ++ok;
    });
  // Polls for up to 200 × 20 ms = 4 s and leaves early once each handler thread is inside /block.
  for (int i = 0; i < 200 && entered < kHandlerThreads; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(entered, kHandlerThreads);
  // The counter shows only handlers that have started. Queued requests leave no trace the test can
  // read, hence a fixed pause.
  std::this_thread::sleep_for(300ms);  // the queue fills

  // One clock covers both calls. A request that had to wait for a handler could not return here,
  // since the release comes further down.
  const auto t0 = std::chrono::steady_clock::now();
  auto busy = client.Post("/block", "", "text/plain");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "{\"detail\":\"the service is busy \u2014 try again in a moment\"}");
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

  {
    // Setting the flag under the mutex keeps a handler from testing the predicate, missing the
    // notification and then sleeping for good.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : blocked) t.join();
  // The queued requests must succeed too, not just the running ones. The refused request is not in
  // this count.
  EXPECT_EQ(ok, kHandlerThreads + kHandlerQueue);
  // The io thread sits in listen_after_bind, so stop comes before the join.
  server.stop();
  io.join();
  EXPECT_TRUE(server.drain(1s));
}

// The parts of `body` walked in pieces of `piece` bytes: "name|filename|content"
// each, then "ok" or "bad".
std::vector<std::string> walk(const std::string& body, std::size_t piece) {
  std::vector<std::string> parts;
  detail::MultipartReader reader(
      "b",
      [&](const FormPart& p) {
        parts.push_back(p.name + "|" + p.filename + "|");
        return true;
      },
      [&](const char* d, std::size_t n) {
        // Content goes to the newest entry, so the reader must announce a part before it delivers
        // any of that part's bytes.
        parts.back().append(d, n);
        return true;
      });
  bool fed = true;
  // substr shortens the last piece to what is left, and the loop ends at the first refused feed.
  for (std::size_t at = 0; fed && at < body.size(); at += piece)
    fed = reader.feed(std::string_view(body).substr(at, piece));
  // A feed can accept all bytes of a body that ends too early, so complete() has to agree as well.
  parts.push_back(fed && reader.complete() ? "ok" : "bad");
  return parts;
}

TEST(MultipartReader, TheSameFormHoweverTheBodyIsCut) {
  struct Case {
    std::string name, body;
    std::vector<std::string> want;
  };
  // The first body hides near-delimiters in its content: "\r\n-b" lacks a dash and "b--b" lacks
  // the line break, so both must come through as data. With no closing delimiter the expected
  // entry is "x||": the trailing "abc" is not delivered.
  const std::vector<Case> cases = {
      {"two parts",
       "--b\r\nContent-Disposition: form-data; name=\"mode\"\r\n\r\ntag\r\n"
       "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a;b \\\"c\\\".md\"\r\n"
       "Content-Type: text/markdown\r\n\r\nline\r\n-b\r\nb--b\r\n--b--\r\nepilogue",
       {"mode||tag", "file|a;b \"c\".md|line\r\n-b\r\nb--b", "ok"}},
      {"an empty form", "--b--\r\n", {"ok"}},
      {"a preamble and padding", "preamble\r\n--b  \r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\n--b--",
       {"x||", "ok"}},
      {"no closing delimiter", "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nabc", {"x||", "bad"}},
      {"a part without a disposition", "--b\r\nContent-Type: text/plain\r\n\r\nabc\r\n--b--", {"bad"}},
      {"no delimiter at all", "just text", {"bad"}},
      {"garbage after a delimiter", "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\na\r\n--bzz", {"x||a", "bad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A size one past the body feeds it whole. Size 1 cuts inside each delimiter and header, and
    // 2, 3 and 7 move the cuts around.
    for (std::size_t piece : {c.body.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(walk(c.body, piece), c.want);
    }
  }
  // A callback that stops the walk stops it.
  detail::MultipartReader stopped("b", [](const FormPart&) { return false; }, [](const char*, std::size_t) { return true; });
  // The body is well formed, so only the callback's false can make this feed fail.
  EXPECT_FALSE(stopped.feed("--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\na\r\n--b--"));
}

TEST(Request, FormFieldsFromEverySource) {
  Request q;
  // Both %20 and + decode to a space. A name without "=" reads as empty, the same answer a missing
  // name gives.
  q.query = "a=1&b=x%20y+z&flag&=v";
  EXPECT_EQ(q.get_param_value("a"), "1");
  EXPECT_EQ(q.get_param_value("b"), "x y z");
  EXPECT_EQ(q.get_param_value("flag"), "");
  EXPECT_EQ(q.get_param_value("missing"), "");

  Request form;
  form.headers.emplace("content-type", "application/x-www-form-urlencoded");
  form.body = "save_dir=%2Fhome%2Fme&replace_path=";
  EXPECT_EQ(form.get_param_value("save_dir"), "/home/me");
  EXPECT_FALSE(form.has_file("save_dir"));

  Request multi;
  // The boundary is quoted here but bare in the body, so the quotes must be stripped before
  // matching.
  multi.headers.emplace("Content-Type", "multipart/form-data; boundary=\"b\"");
  multi.body = "--b\r\nContent-Disposition: form-data; name=\"save_dir\"\r\n\r\n/tmp/x\r\n"
               "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n.md\"\r\n\r\nbytes\r\n--b--\r\n";
  EXPECT_TRUE(multi.is_multipart_form_data());
  // A multipart field counts as a file even without a filename, unlike the URL-encoded field
  // above.
  EXPECT_TRUE(multi.has_file("save_dir"));
  EXPECT_EQ(multi.get_file_value("save_dir").content, "/tmp/x");
  EXPECT_EQ(multi.get_file_value("f").filename, "n.md");
  EXPECT_EQ(multi.get_file_value("f").content, "bytes");
  EXPECT_FALSE(multi.has_file("other"));
  EXPECT_EQ(multi.get_header_value("CONTENT-TYPE"), "multipart/form-data; boundary=\"b\"");
}

}  // namespace
}  // namespace sidecar
