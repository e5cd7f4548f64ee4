#include "sidecar/http.h"

#include "sidecar/config.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// Runs each task at once on the calling thread (the library's acceptor).
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

int ms_until(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Whether `fd` becomes ready for `events` within `ms` milliseconds.
bool wait_fd(int fd, short events, int ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms_until(until));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// One connection as cpp-httplib reads and answers it: first the bytes the
// reader thread already took (the head), then the socket. Reads end at the
// request's deadline however steadily the peer trickles; writes end
// kAnswerSeconds after the first one.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string head, Clock::time_point read_deadline)
      : fd_(fd), head_(std::move(head)), read_deadline_(read_deadline) {}

  bool is_readable() const override {
    return pos_ < head_.size() ||
           (Clock::now() < read_deadline_ && wait_fd(fd_, POLLIN, read_wait()));
  }
  bool is_writable() const override { return wait_fd(fd_, POLLOUT, write_wait()); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < head_.size()) {
      const std::size_t n = std::min(size, head_.size() - pos_);
      std::memcpy(ptr, head_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (Clock::now() >= read_deadline_ || !wait_fd(fd_, POLLIN, read_wait())) return -1;
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!write_deadline_) write_deadline_ = Clock::now() + std::chrono::seconds(kAnswerSeconds);
    if (Clock::now() >= *write_deadline_ || !wait_fd(fd_, POLLOUT, write_wait())) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int read_wait() const { return std::min(kIoSeconds * 1000, ms_until(read_deadline_)); }
  int write_wait() const {
    return std::min(kIoSeconds * 1000,
                    write_deadline_ ? ms_until(*write_deadline_) : kIoSeconds * 1000);
  }

  int fd_;
  std::string head_;
  std::size_t pos_ = 0;
  Clock::time_point read_deadline_;
  std::optional<Clock::time_point> write_deadline_;
};

// ------------------------------------------------------------ request heads

constexpr std::size_t kMaxHeadBytes = 65536;
// A multipart body this small is read with the head, to tell an empty form.
constexpr std::size_t kSmallFormBytes = 256;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The boundary parameter of a multipart Content-Type, unquoted; "" when none.
std::string boundary_of(std::string_view content_type) {
  const std::size_t at = lower(content_type).find("boundary=");
  if (at == std::string::npos) return "";
  std::string_view b = content_type.substr(at + 9);
  if (!b.empty() && b.front() == '"') {
    b.remove_prefix(1);
    return std::string(b.substr(0, b.find('"')));
  }
  return std::string(trim_ws(b.substr(0, b.find(';'))));
}

}  // namespace

namespace detail {

bool normalise_head(std::string& buf) {
  const std::size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return true;  // no complete head: the library refuses it
  const std::size_t first_eol = buf.find("\r\n");
  const std::string request_line = buf.substr(0, first_eol);
  const std::string method = request_line.substr(0, request_line.find(' '));
  if (method != "POST" && method != "PUT" && method != "PATCH") return true;

  std::vector<std::string> lines;  // header lines without their CRLF
  std::optional<std::size_t> length;
  bool length_seen = false, chunked = false;
  std::string content_type;
  for (std::size_t at = first_eol + 2; at < end + 2;) {
    const std::size_t eol = buf.find("\r\n", at);
    const std::string_view line(buf.data() + at, eol - at);
    lines.emplace_back(line);
    at = eol + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim_ws(line.substr(0, colon)));
    const std::string_view value = trim_ws(line.substr(colon + 1));
    if (name == "transfer-encoding") chunked = true;
    if (name == "content-type") content_type = std::string(value);
    if (name == "content-length") {
      length_seen = true;
      if (!value.empty() && value.size() < 19 &&
          value.find_first_not_of("0123456789") == std::string_view::npos)
        length = std::stoull(std::string(value));
    }
  }
  if (chunked) return true;
  if (!length_seen) {
    // A request with neither header has no body (RFC 9112, section 6.3);
    // the library would wait for the peer to close instead.
    buf.insert(end + 2, "Content-Length: 0\r\n");
    return true;
  }
  if (!length || *length > kSmallFormBytes ||
      lower(content_type).rfind("multipart/form-data", 0) != 0)
    return true;
  if (buf.size() < end + 4 + *length) return false;
  const std::string boundary = boundary_of(content_type);
  std::string_view body(buf.data() + end + 4, *length);
  while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == ' '))
    body.remove_suffix(1);
  if (boundary.empty() || body != "--" + boundary + "--") return true;
  // A form without parts (what an empty browser FormData sends), which the
  // library's multipart parser refuses: the same request as an empty
  // URL-encoded form.
  std::string head = request_line + "\r\n";
  for (const std::string& line : lines) {
    const std::string name = lower(trim_ws(std::string_view(line).substr(0, line.find(':'))));
    if (name == "content-type" || name == "content-length") continue;
    head += line + "\r\n";
  }
  head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n";
  head.append(buf, end + 4 + *length);
  buf = std::move(head);
  return true;
}

}  // namespace detail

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

// ------------------------------------------------------- the connection layer

struct HttpServer::Connections {
  struct Waiting {
    int fd;
    Clock::time_point accepted;
    std::string buf;
  };
  struct Ready {
    int fd;
    Clock::time_point accepted;
    std::string head;
  };

  std::mutex mu;
  std::condition_variable work_cv, idle_cv;
  bool stopping = false;
  std::vector<Waiting> inbox;  // new sockets for the reader thread
  std::deque<Ready> ready;     // complete heads for the workers
  int idle_workers = 0;
  int busy = 0;
  std::vector<std::thread> workers;
  int wake_fd = -1;
  std::thread reader;

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }
};

HttpServer::HttpServer() : conns_(std::make_unique<Connections>()) {
  conns_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (conns_->wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  conns_->reader = std::thread([this] { read_heads(); });
}

HttpServer::~HttpServer() {
  drain(std::chrono::hours(1));
  conns_->reader.join();
  for (std::thread& t : conns_->workers) t.join();
  ::close(conns_->wake_fd);
}

bool HttpServer::bind_loopback(int port) {
  if (!bind_to_port("127.0.0.1", port)) return false;
  // The library listens with a backlog of 5; a burst of connections past that
  // would wait for the kernel's retries, a second and more each.
  ::listen(svr_sock_, kListenBacklog);
  return true;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  Connections& c = *conns_;
  {
    std::lock_guard lk(c.mu);
    if (c.stopping) {
      close_connection(sock);
      return false;
    }
    c.inbox.push_back({sock, Clock::now(), {}});
  }
  c.wake();
  return true;
}

void HttpServer::read_heads() {
  Connections& c = *conns_;
  std::vector<Connections::Waiting> waiting;
  std::vector<pollfd> fds;
  std::vector<char> chunk(16384);
  for (;;) {
    {
      std::lock_guard lk(c.mu);
      for (auto& w : c.inbox) waiting.push_back(std::move(w));
      c.inbox.clear();
      if (c.stopping) {
        for (auto& w : waiting) close_connection(w.fd);
        return;
      }
    }
    // Past the cap the oldest silent connection goes: a flood of idle
    // connections cannot lock out a client that is about to speak.
    if (waiting.size() > static_cast<std::size_t>(kMaxWaitingConnections)) {
      const std::size_t excess = waiting.size() - kMaxWaitingConnections;
      for (std::size_t i = 0; i < excess; ++i) close_connection(waiting[i].fd);
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    fds.assign(1, pollfd{c.wake_fd, POLLIN, 0});
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    for (const auto& w : waiting) {
      fds.push_back(pollfd{w.fd, POLLIN, 0});
      next = std::min(next, w.accepted + std::chrono::seconds(kHeadSeconds));
    }
    if (::poll(fds.data(), fds.size(), ms_until(next)) < 0) continue;
    if (fds[0].revents) {
      std::uint64_t n;
      while (::read(c.wake_fd, &n, sizeof n) > 0) {
      }
    }
    const Clock::time_point now = Clock::now();
    std::vector<Connections::Waiting> still;
    still.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Connections::Waiting& w = waiting[i];
      bool done = false;
      if (fds[i + 1].revents) {
        const ssize_t n = ::recv(w.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
          w.buf.append(chunk.data(), static_cast<std::size_t>(n));
          // A head too long to be ours goes to the library as it is, which
          // refuses it.
          if (w.buf.size() >= kMaxHeadBytes ||
              (w.buf.find("\r\n\r\n") != std::string::npos && detail::normalise_head(w.buf))) {
            std::lock_guard lk(c.mu);
            c.ready.push_back({w.fd, w.accepted, std::move(w.buf)});
            if (c.idle_workers == 0 && static_cast<int>(c.workers.size()) < kMaxWorkers)
              c.workers.emplace_back([this] { work(); });
            c.work_cv.notify_one();
            done = true;
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          close_connection(w.fd);  // the peer left before its request was whole
          done = true;
        }
      }
      if (!done && now >= w.accepted + std::chrono::seconds(kHeadSeconds)) {
        close_connection(w.fd);
        done = true;
      }
      if (!done) still.push_back(std::move(w));
    }
    waiting = std::move(still);
  }
}

void HttpServer::work() {
  Connections& c = *conns_;
  std::unique_lock lk(c.mu);
  for (;;) {
    ++c.idle_workers;
    c.work_cv.wait(lk, [&] { return c.stopping || !c.ready.empty(); });
    --c.idle_workers;
    if (c.ready.empty()) return;  // stopping
    Connections::Ready r = std::move(c.ready.front());
    c.ready.pop_front();
    ++c.busy;
    lk.unlock();
    serve(r.fd, std::move(r.head), r.accepted);
    lk.lock();
    --c.busy;
    c.idle_cv.notify_all();
  }
}

void HttpServer::serve(socket_t sock, std::string head, Clock::time_point accepted) {
  ConnectionStream strm(sock, std::move(head), accepted + std::chrono::seconds(kRequestSeconds));
  bool closed = false;
  try {
    process_request(strm, /*close_connection=*/true, closed, nullptr);
  } catch (...) {
    log_current_failure("connection failed");
  }
  close_connection(sock);
}

bool HttpServer::drain(std::chrono::milliseconds grace) {
  Connections& c = *conns_;
  std::unique_lock lk(c.mu);
  c.stopping = true;
  for (const auto& r : c.ready) close_connection(r.fd);
  c.ready.clear();
  c.work_cv.notify_all();
  c.wake();
  return c.idle_cv.wait_for(lk, grace, [&] { return c.busy == 0; });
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
  // The library's acceptor hands each new socket to process_and_close_socket,
  // which HttpServer makes a quick hand-over to its own connection layer.
  server.new_task_queue = [] { return new InlineQueue; };
  // One request per connection: after an early refusal the unread body must
  // not be parsed as the next request, and closing is the only way to drop it.
  // On the loopback address a new connection per request costs next to nothing.
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(kIoSeconds);
  server.set_write_timeout(kIoSeconds);
  // The library's own ceiling on any body: the largest upload and its form.
  server.set_payload_max_length(static_cast<std::size_t>(MAX_UPLOAD) + (16u << 20));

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
