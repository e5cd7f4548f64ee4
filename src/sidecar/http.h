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

#include <exception>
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

// Applies the server settings of the service: worker-pool size, one request
// per connection, the exception handler that turns HttpError into the envelope,
// and JSON bodies for the framework's own bodiless refusals (404, 400, ...).
void configure_server(httplib::Server& server);

// Size of the worker pool; each open connection holds one worker.
inline constexpr int kWorkerThreads = 16;
// How long a new connection may stay silent before its request line.
inline constexpr int kFirstRequestSeconds = 5;

}  // namespace sidecar
