#pragma once
// The service's glue over cpp-httplib: the refusal kind that routes throw, JSON
// answers in the error envelope {"detail": ...}, failure-kind names, and the
// server settings every route relies on.
//
// Routes never set error statuses by hand: they throw HttpError (or any other
// exception) and the server's exception handler installed by
// configure_server() turns it into the answer. A failure that no route turned
// into a refusal becomes a plain 500 whose body holds no message, since a
// message may hold a path or a file name.
#include <httplib.h>

#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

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

// Writes `body` as the JSON answer with `status`.
void send_json(httplib::Response& res, const Json& body, int status = 200);

// Writes the refusal {"detail": detail} with `status`.
void send_refusal(httplib::Response& res, int status, const Json& detail);

// The unqualified class name of the exception being handled ("InvalidInput",
// "ModelUnavailable"); "unknown" when it cannot be told. Call it only inside a
// catch block. It never contains the exception's message.
std::string current_failure_kind();

// Writes "[sidecar] <context>: <Kind>: <message>" for the exception being
// handled to standard error (the full report stays on this machine's log, never
// in an answer). Call it only inside a catch block.
void log_current_failure(const std::string& context);

// The service's HTTP server: cpp-httplib's request parsing, routing and
// answers on a connection layer of its own, so that slow, idle or hostile
// connections can never keep the service from answering.
//
// cpp-httplib hands every accepted connection to a worker for its whole life
// and bounds each read, not the request: a client that trickles one byte
// every few seconds, or that connects and sends nothing, holds a worker for as
// long as it likes. Here a connection holds no worker until its request head
// is complete: one reader thread collects the heads of all new connections
// (at most kMaxWaitingConnections; the oldest goes when a new one arrives past
// that), closes those that take longer than kHeadSeconds, and hands complete
// heads to a pool of up to kMaxWorkers threads, made as they are needed. A
// request's head and body together must arrive within kRequestSeconds of the
// connection, whatever the pace of single reads; its answer must be taken
// within kAnswerSeconds. Every connection carries one request.
class HttpServer : public httplib::Server {
 public:
  HttpServer();
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port with a listen backlog of kListenBacklog (the
  // library's own is 5). False when the port cannot be taken.
  bool bind_loopback(int port);

  // After stop(): closes every connection still waiting for its head, and
  // waits at most `grace` for the requests in progress. True when none is left.
  bool drain(std::chrono::milliseconds grace);

 private:
  struct Connections;
  bool process_and_close_socket(socket_t sock) override;
  void read_heads();
  void work();
  void serve(socket_t sock, std::string head, std::chrono::steady_clock::time_point accepted);
  std::unique_ptr<Connections> conns_;
};

// Applies the server settings of the service: the connection layer's
// settings, the exception handler that turns HttpError into the envelope, and
// JSON bodies for the framework's own bodiless refusals (404, 400, ...).
void configure_server(httplib::Server& server);

inline constexpr int kListenBacklog = 512;
inline constexpr int kMaxWorkers = 64;
inline constexpr int kMaxWaitingConnections = 256;
inline constexpr int kHeadSeconds = 10;
inline constexpr int kRequestSeconds = 120;
inline constexpr int kAnswerSeconds = 120;
// How long one read or write may wait for the peer.
inline constexpr int kIoSeconds = 5;

namespace detail {

// Rewrites a complete request head (with whatever body bytes follow it in
// `buf`) so that cpp-httplib reads what HTTP means: a POST, PUT or PATCH
// without Content-Length and Transfer-Encoding has an empty body (the library
// would wait for the peer to close), and a multipart form with no parts (an
// empty browser FormData) is an empty form (the library refuses it). Returns
// false while `buf` still lacks body bytes it needs to decide (the small body
// of a multipart form); the caller reads more and asks again.
bool normalise_head(std::string& buf);

}  // namespace detail
}  // namespace sidecar
