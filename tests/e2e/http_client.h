#pragma once
// A small blocking HTTP/1.1 client for the tests and benchmarks: one request
// per connection to 127.0.0.1, as the service serves them.
//
//   Client c("127.0.0.1", port);
//   Result res = c.Post("/redact", R"({"text": "Mira"})", "application/json");
//   if (res && res->status == 200) use(res->body);
//   res = c.Post("/jobs/redact_file", FormItems{{"file", data, "a.md", "text/markdown"}});
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sidecar::e2e {

// Request header fields (a name may repeat).
using Headers = std::multimap<std::string, std::string>;
// URL-encoded form fields.
using Params = std::multimap<std::string, std::string>;

// One part of a multipart form: a plain field when `filename` is empty.
struct FormItem {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};
using FormItems = std::vector<FormItem>;

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(const std::string& name) const;
  // The first value of the header (names compare without regard to case), "".
  std::string get_header_value(const std::string& name) const;
};

// An answer, or none when the exchange failed (no connection, a time-out, a
// connection closed before a whole answer).
class Result {
 public:
  Result() = default;
  explicit Result(HttpAnswer a) : answer_(std::move(a)) {}
  explicit operator bool() const { return answer_.has_value(); }
  const HttpAnswer* operator->() const { return &*answer_; }
  const HttpAnswer& operator*() const { return *answer_; }

 private:
  std::optional<HttpAnswer> answer_;
};

class Client {
 public:
  Client(std::string host, int port) : host_(std::move(host)), port_(port) {}

  void set_connection_timeout(int seconds) { connect_ = std::chrono::seconds(seconds); }
  void set_connection_timeout(std::chrono::milliseconds t) { connect_ = t; }
  void set_read_timeout(int seconds) { read_ = std::chrono::seconds(seconds); }
  void set_read_timeout(std::chrono::milliseconds t) { read_ = t; }
  void set_write_timeout(int seconds) { write_ = std::chrono::seconds(seconds); }
  void set_write_timeout(std::chrono::milliseconds t) { write_ = t; }

  Result Get(const std::string& path, const Headers& headers = {}) const;
  Result Options(const std::string& path, const Headers& headers = {}) const;
  Result Post(const std::string& path, const std::string& body, const std::string& content_type) const;
  Result Post(const std::string& path, const Headers& headers, const std::string& body,
              const std::string& content_type) const;
  Result Post(const std::string& path, const FormItems& form) const;
  Result Post(const std::string& path, const Params& params) const;
  // Any method; a body and its type only when `content_type` is not empty
  // or the body is not.
  Result send(const std::string& method, const std::string& path, const Headers& headers,
              const std::string& body, const std::string& content_type) const;

 private:
  std::string host_;
  int port_;
  std::chrono::milliseconds connect_{std::chrono::seconds(10)};
  std::chrono::milliseconds read_{std::chrono::seconds(30)};
  std::chrono::milliseconds write_{std::chrono::seconds(30)};
};

// The multipart body of `form` with `boundary`.
std::string multipart_body(const FormItems& form, const std::string& boundary);

}  // namespace sidecar::e2e
