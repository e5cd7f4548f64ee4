#include "sidecar/http.h"

#include <cxxabi.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "sidecar/model_state.h"

namespace sidecar {
namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

}  // namespace

void send_json(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  // Invalid UTF-8 in a value must not turn an answer into an exception.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_refusal(httplib::Response& res, int status, const Json& detail) {
  send_json(res, Json{{"detail", detail}}, status);
}

std::string current_failure_kind() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "unknown";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : t->name();
  // Keep the class name only: "engine::InvalidInput" -> "InvalidInput".
  std::string::size_type cut = name.find('<');
  std::string::size_type colon = name.rfind("::", cut);
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return name.empty() ? "unknown" : name;
}

void log_current_failure(const std::string& context) {
  std::string kind = current_failure_kind();
  std::string message;
  try {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "(no message)";
  }
  std::fprintf(stderr, "[sidecar] %s: %s: %s\n", context.c_str(), kind.c_str(), message.c_str());
}

void configure_server(httplib::Server& server) {
  // The library's default socket option is SO_REUSEPORT, which lets a second
  // process bind the same port and silently share its connections. Only
  // SO_REUSEADDR is wanted (a quick restart after TIME_WAIT); a taken port must
  // fail the start.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // One request per connection: an idle keep-alive connection would hold a
  // worker, and after an early refusal the unread body must not be parsed as
  // the next request; closing is the only way to drop it. On the loopback
  // address a new connection per request costs next to nothing.
  server.set_keep_alive_max_count(1);
  server.set_keep_alive_timeout(kFirstRequestSeconds);

  server.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        try {
          std::rethrow_exception(ep);
        } catch (const HttpError& e) {
          send_refusal(res, e.status(), e.detail());
        } catch (const ModelNotReady& e) {
          send_refusal(res, 503, e.what());
        } catch (...) {
          log_current_failure(req.method + " " + req.path + " failed");
          res.status = 500;
          res.set_content("Internal Server Error", "text/plain");
        }
      });

  // The framework answers unknown routes, malformed requests and unread bodies
  // with an empty body; give those the envelope too.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.status == 500)
          return httplib::Server::HandlerResponse::Unhandled;
        send_refusal(res, res.status, reason_phrase(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
}

}  // namespace sidecar
