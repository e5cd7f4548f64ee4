#pragma once
// The service's HTTP server on Boost.Beast and its route table. Routes are
// added before bind_loopback; the server's threads call them concurrently.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sidecar/http.h"

namespace sidecar {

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
// uploads never take every thread from the JSON routes. An inline route
// (/health) runs on the I/O thread and never waits for the pool. Every
// connection carries one request and ends with its answer; past the
// connection cap (max_connections) the oldest connection still waiting for
// its head is closed.
//
// Thread-safety: routes, the filter and the reserver are set before
// bind_loopback; stop() and drain() may be called from any thread.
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

}  // namespace sidecar
