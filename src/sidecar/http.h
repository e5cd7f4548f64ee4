#pragma once
// The service's HTTP layer as the routes see it: requests and answers, the
// refusal kind that routes throw, JSON answers in the error envelope
// {"detail": ...}, and failure-kind names. The server is http_server.h.
//
// Routes never set error statuses by hand: they throw HttpError (or any other
// exception) and the server turns it into the answer. A failure that no route
// turned into a refusal becomes a plain 500 whose body holds no message, since
// a message may hold a path or a file name.
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sidecar {

using Json = nlohmann::ordered_json;  // answers keep their keys in written order

// A refusal with an HTTP status and the value of the envelope's "detail": a
// message text, or an object for refusals that carry a code, leaks, or the
// internal-error payload.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, Json detail)
      : std::runtime_error("HTTP " + std::to_string(status)),
        status_(status),
        detail_(std::move(detail)) {}
  int status() const { return status_; }
  const Json& detail() const { return detail_; }

 private:
  int status_;
  Json detail_;
};

// ------------------------------------------------------- requests and answers

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
};
// Header fields in the order received; names compare without regard to case.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// One part of a multipart form: its field name, file name and type.
struct FormPart {
  std::string name;
  std::string filename;  // "" for a plain field
  std::string content_type;
};

// A file part of a multipart form, whole.
struct FormFile {
  std::string filename;
  std::string content_type;
  std::string content;
};

// Hands a multipart body over part by part: `on_part` with each part's head,
// then `on_data` with its content in pieces. Either returning false stops the
// walk.
using PartHeadFn = std::function<bool(const FormPart&)>;
using PartDataFn = std::function<bool(const char*, std::size_t)>;

// The body of an upload route, given to its handler: called with the two
// callbacks, it walks the multipart form and returns false when a callback
// stopped it or the form is malformed.
class ContentReader {
 public:
  using Walk = std::function<bool(const PartHeadFn&, const PartDataFn&)>;
  explicit ContentReader(Walk walk) : walk_(std::move(walk)) {}
  bool operator()(const PartHeadFn& on_part, const PartDataFn& on_data) const {
    return walk_(on_part, on_data);
  }

 private:
  Walk walk_;
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target before any "?", as sent
  std::string query;   // after the "?", without it
  Headers headers;
  std::string body;
  // The route pattern's groups: [0] the whole path, [1] the first group, ...
  std::vector<std::string> matches;
  // What the body's bytes hold in the service's budgets (budget.h) for as
  // long as the request, or whoever shares this, lives; null when nothing.
  std::shared_ptr<void> body_hold;

  bool has_header(std::string_view name) const;
  // The i-th value of the header, "" when there is none.
  std::string get_header_value(std::string_view name, std::size_t i = 0) const;
  std::size_t get_header_value_count(std::string_view name) const;
  bool is_multipart_form_data() const;

  // Form fields, from the query, a URL-encoded body or a multipart body (the
  // first of each name). has_file is true for any part of a multipart body.
  bool has_file(const std::string& name) const;
  FormFile get_file_value(const std::string& name) const;
  std::string get_param_value(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;

  void set_header(const std::string& name, const std::string& value);
  bool has_header(std::string_view name) const;
  void set_content(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
  }
};

// Writes `body` as the JSON answer with `status`.
void send_json(Response& res, const Json& body, int status = 200);

// Writes the refusal {"detail": detail} with `status`.
void send_refusal(Response& res, int status, const Json& detail);

// The unqualified class name of the exception being handled ("InvalidInput",
// "ModelUnavailable"); "unknown" when it cannot be told. Call it only inside a
// catch block. It never contains the exception's message.
std::string current_failure_kind();

// Writes "[sidecar] <context>: <Kind>: <message>" for the exception being
// handled to standard error (the full report stays on this machine's log, never
// in an answer). Call it only inside a catch block.
void log_current_failure(const std::string& context);

namespace detail {

// The reason phrase the envelope of a bodiless refusal carries ("Not Found").
const char* reason_phrase(int status);

}  // namespace detail
}  // namespace sidecar
