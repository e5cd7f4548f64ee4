#pragma once
// The service's HTTP layer: requests and answers as the routes see them, the
// refusal kind that routes throw, JSON answers in the error envelope
// {"detail": ...}, failure-kind names, and the server itself.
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

// ------------------------------------------------------------------ the server

// Limits of the connection layer.
inline constexpr int kListenBacklog = 512;
inline constexpr int kHandlerThreads = 32;       // requests handled at once
inline constexpr int kHandlerQueue = 64;         // complete requests waiting for a thread
inline constexpr int kMaxUploadsAtOnce = 16;     // uploads being walked by handlers at once
inline constexpr int kHeadSeconds = 10;          // a head must be whole this long after the connection
inline constexpr int kRequestSeconds = 120;      // head and body together
inline constexpr int kAnswerSeconds = 120;       // the answer must be taken within this
inline constexpr std::size_t kMaxHeadBytes = 65536;
// Descriptors kept free of connections for documents, OCR children and PDFium.
inline constexpr long kReservedDescriptors = 128;
// The most connections the service keeps open, whatever the descriptor limit.
inline constexpr long kMaxConnectionsCap = 8192;
// Form parts besides the file in an upload body (its fields and delimiters).
inline constexpr long long kUploadFormSlack = 16LL << 20;

// What a route does with a request body.
enum class BodyRule {
  Json,    // at most kMaxJsonBody with a Content-Length; none without one
  Upload,  // a multipart upload of at most MAX_UPLOAD and its form; chunked allowed
};

using Handler = std::function<void(const Request&, Response&)>;
using UploadHandler = std::function<void(const Request&, Response&, const ContentReader&)>;

// What the head filter (the access rules) decided from the head alone,
// before any body byte is read: go on (Pass), refuse with `status` and
// `detail` (Refuse), or the filter filled the answer itself (Answered: a
// preflight). Headers the filter sets on the answer (cross-origin ones) are
// kept on every answer but a refusal of its own.
struct FilterResult {
  enum Kind { Pass, Refuse, Answered } kind = Pass;
  int status = 0;
  std::string detail;
};
using HeadFilter = std::function<FilterResult(const Request&, Response&)>;

// Reserves the body's bytes before any of them is read: `bytes` is the
// Content-Length, or for a chunked body the bytes that arrived since the last
// call. Returns what holds the reservation (kept with the request), or throws
// HttpError with the refusal.
using BodyReserver = std::function<std::shared_ptr<void>(const Request&, long long bytes)>;

// The service's HTTP server on Boost.Beast. One I/O thread owns every socket
// and reads each request's head and body under one deadline: the head must
// be whole kHeadSeconds after the connection, head and body kRequestSeconds
// after it, however the bytes trickle. From the head alone, before any body
// byte is read: the head filter (access rules), no body on methods other
// than POST, PUT and PATCH, two different Content-Length values a 400, any
// Content-Encoding but identity (and any transfer coding but chunked) a 415,
// the route (404, or 405 for a known path), the body's bound by route (JSON:
// kMaxJsonBody with a length, never chunked; upload: MAX_UPLOAD and its form,
// a length or chunked), and the body reserver's reservation.
//
// A JSON request is read whole, then handed to a pool of kHandlerThreads
// with a queue of kHandlerQueue; a request that finds both full is answered
// 503 at once. An upload's handler is started as soon as its head passed and
// walks the multipart form as the I/O thread reads it (at most 8 MiB wait in
// between), so a refusal of the form (a file past its limit, a bad field
// before the file) comes before the rest of the body; at most
// kMaxUploadsAtOnce uploads hold handler threads (503 past that), so slow
// uploads never take every thread from the JSON routes. An inline route (/health) runs on the I/O thread and never waits for
// the pool. Every connection carries one request and ends with its answer;
// past the connection cap (max_connections) the oldest connection still
// waiting for its head is closed.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes: a method and a path pattern (a regular expression matched against
  // the whole path; its groups become Request::matches).
  void Get(const std::string& pattern, Handler h);
  void Post(const std::string& pattern, Handler h);
  void Post(const std::string& pattern, UploadHandler h);
  void Put(const std::string& pattern, Handler h);
  void Delete(const std::string& pattern, Handler h);
  // A GET route answered on the I/O thread: it must never block.
  void GetInline(const std::string& pattern, Handler h);

  void set_head_filter(HeadFilter f);
  void set_body_reserver(BodyReserver r);

  // Binds 127.0.0.1:port (0: any free port) with a listen backlog of
  // kListenBacklog. False when the port cannot be taken.
  bool bind_loopback(int port);
  // The bound port; 0 before bind_loopback.
  int port() const;
  // Serves until stop(); the I/O thread keeps running for drain().
  void listen_after_bind();
  bool is_running() const;
  // Stops accepting and closes every connection whose request is not whole.
  void stop();
  // After stop(): waits at most `grace` for the requests in progress to be
  // answered, then ends the I/O thread. True when none was left.
  bool drain(std::chrono::milliseconds grace);

  // The connection cap in force (set at bind from the descriptor limit).
  long max_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Raises the soft limit of open descriptors to the hard limit; the
// connection cap that leaves kReservedDescriptors free, within
// [16, kMaxConnectionsCap].
long raise_descriptor_limit();

namespace detail {

// The reason phrase the envelope of a bodiless refusal carries ("Not Found").
const char* reason_phrase(int status);

// A multipart form read as it arrives, in pieces of any size: each part's
// head goes to `on_part`, its content to `on_data` in pieces (never more
// than a delimiter's length held back). A form with no parts ("--b--") is an
// empty form; what follows the closing delimiter is ignored.
class MultipartReader {
 public:
  MultipartReader(std::string_view boundary, PartHeadFn on_part, PartDataFn on_data);
  // False once the form is malformed or a callback stopped it.
  bool feed(std::string_view bytes);
  // Whether the form was complete (its closing delimiter seen).
  bool complete() const { return state_ == State::Done; }

 private:
  enum class State { Preamble, AfterDelimiter, Head, Data, Done, Failed };
  bool step();
  std::string delim_;
  PartHeadFn on_part_;
  PartDataFn on_data_;
  std::string buf_;
  std::size_t at_ = 0;  // bytes of buf_ already consumed
  State state_ = State::Preamble;
};

// Walks the whole multipart `body` with `boundary`: see ContentReader. False
// when the form is malformed, incomplete, or a callback stopped it.
bool walk_multipart(std::string_view body, std::string_view boundary, const PartHeadFn& on_part,
                    const PartDataFn& on_data);

// The boundary parameter of a multipart Content-Type, unquoted; "" when none.
std::string boundary_of(std::string_view content_type);

// Decodes an application/x-www-form-urlencoded text into name/value pairs.
std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view text);

}  // namespace detail
}  // namespace sidecar
