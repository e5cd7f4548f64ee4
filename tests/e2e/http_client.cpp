/*
 * Sends one HTTP/1.1 request over a fresh non-blocking socket and turns the raw bytes that come
 * back into an answer. The public request methods all end in send, which connects, builds the
 * head, then runs a single poll loop that writes the request and collects the reply together.
 * After each read the collected bytes go through the parser, and the first whole answer ends the
 * exchange, even with request bytes still unsent. Connecting, writing and reading have separate
 * time limits, and failures to connect, poll or finish in time give an empty result.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace sidecar::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The casts matter: tolower is undefined for negative values, which a plain char above 0x7F can
// hold.
bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

int ms_left(Clock::time_point until) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(ms);
}

// Waits against a fixed deadline, so a signal that interrupts poll restarts the wait with only the
// time left. True also covers an error or hang-up on the descriptor, which the caller has to tell
// apart.
bool wait_fd(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms_left(until));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Owns the descriptor, so every return path in send closes the connection; -1 means there is
// nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns a connected socket that is still non-blocking and belongs to the caller, or -1. Only
// "localhost" is translated; other hosts must be dotted IPv4 addresses, as no name lookup is done.
int connect_to(const std::string& host, int port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS || !wait_fd(fd, POLLOUT, Clock::now() + limit)) {
      ::close(fd);
      return -1;
    }
    // A refused connection also wakes poll, so the outcome of the connect has to be read from
    // SO_ERROR.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Keeps the unreserved characters and writes every other byte as % and two hex digits: a space
// becomes %20, and byte 0xC3 gives hex[12] and hex[3], so %C3.
std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The answer in `raw`, once it is whole: a head and Content-Length bytes of
// body (or, without a length, everything up to the close).
std::optional<HttpAnswer> parse_answer(const std::string& raw, bool closed) {
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.rfind("HTTP/1.", 0) != 0) return std::nullopt;
  HttpAnswer a;
  // The status starts after the nine characters of "HTTP/1.1 ", and atoi stops at the space behind
  // it.
  a.status = std::atoi(raw.c_str() + 9);
  std::size_t at = raw.find("\r\n") + 2;
  // The last header line ends at `end`, so after it `at` is end + 2 and the loop stops before the
  // blank line.
  while (at < end + 2) {
    const std::size_t eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    at = eol + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    a.headers.emplace_back(line.substr(0, colon), value);
  }
  const std::string length = a.get_header_value("Content-Length");
  if (!length.empty()) {
    const std::size_t n = std::stoul(length);
    // The body starts four bytes past `end`: with end = 40 and a length of 5, nothing is returned
    // until 49 bytes are in. Bytes beyond that are ignored.
    if (raw.size() < end + 4 + n) return std::nullopt;
    a.body = raw.substr(end + 4, n);
    return a;
  }
  if (!closed) return std::nullopt;
  a.body = raw.substr(end + 4);
  return a;
}

}  // namespace

bool HttpAnswer::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

std::string HttpAnswer::get_header_value(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// Names, file names and contents are written as given, so the boundary must not occur in any of
// them.
std::string multipart_body(const FormItems& form, const std::string& boundary) {
  std::string body;
  for (const FormItem& item : form) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
    body += "\r\n" + item.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

Result Client::send(const std::string& method, const std::string& path, const Headers& headers,
                    const std::string& body, const std::string& content_type) const {
  Fd conn{connect_to(host_, port_, connect_)};
  if (conn.fd < 0) return {};
  std::string head = method + " " + path + " HTTP/1.1\r\n";
  // A Host passed by the caller replaces the default one, so that the request never carries both.
  bool has_host = false;
  for (const auto& [k, v] : headers) has_host = has_host || iequals(k, "Host");
  if (!has_host) head += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  // A POST, PUT or PATCH with an empty body still announces a length of 0.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  const std::string out = head + body;

  // Writes and reads interleave: a refusal may come before the body is sent.
  const Clock::time_point write_until = Clock::now() + write_;
  std::size_t sent = 0;
  std::string raw;
  bool closed = false;
  char buf[65536];
  Clock::time_point read_until = Clock::now() + read_;
  while (true) {
    const bool writing = sent < out.size();
    // The write deadline is set once and progress does not extend it, while the read deadline
    // moves on with each chunk received and so limits silence, not the whole reply.
    if (writing && Clock::now() >= write_until) return {};
    if (!writing && Clock::now() >= read_until) return {};
    pollfd p{conn.fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int r = ::poll(&p, 1, std::min(ms_left(writing ? write_until : read_until), 100));
    if (r < 0 && errno != EINTR) return {};
    if (r <= 0) continue;
    // Reading comes before writing, so an early answer is noticed during a long upload. A hang-up
    // or error without POLLOUT is also sent to recv, which reports the end; otherwise the loop
    // would spin on it.
    if (p.revents & POLLIN || (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLOUT))) {
      const ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
      if (n > 0) {
        raw.append(buf, static_cast<std::size_t>(n));
        read_until = Clock::now() + read_;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // A failed read counts as a close too, which completes an answer that has no
        // Content-Length.
        closed = true;
      }
      if (auto a = parse_answer(raw, closed)) return Result(std::move(*a));
      if (closed) return {};
      continue;
    }
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(conn.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        if (sent == out.size()) read_until = Clock::now() + read_;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The peer stopped reading: it may still have answered.
        sent = out.size();
        read_until = Clock::now() + read_;
      }
    }
  }
}

Result Client::Get(const std::string& path, const Headers& headers) const {
  return send("GET", path, headers, "", "");
}

Result Client::Options(const std::string& path, const Headers& headers) const {
  return send("OPTIONS", path, headers, "", "");
}

Result Client::Post(const std::string& path, const std::string& body, const std::string& content_type) const {
  return send("POST", path, {}, body, content_type);
}

Result Client::Post(const std::string& path, const Headers& headers, const std::string& body,
                    const std::string& content_type) const {
  return send("POST", path, headers, body, content_type);
}

Result Client::Post(const std::string& path, const FormItems& form) const {
  // The process id and an atomic counter keep boundaries distinct across processes and between
  // threads sharing this client code.
  static std::atomic<unsigned> counter{0};
  const std::string boundary =
      "----SidecarTestBoundary" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
  return send("POST", path, {}, multipart_body(form, boundary), "multipart/form-data; boundary=" + boundary);
}

Result Client::Post(const std::string& path, const Params& params) const {
  std::string body;
  // Pairs come out in key order because Params is a multimap: a=1 and b=2 give "a=1&b=2".
  for (const auto& [k, v] : params) body += (body.empty() ? "" : "&") + url_encode(k) + "=" + url_encode(v);
  return send("POST", path, {}, body, "application/x-www-form-urlencoded");
}

}  // namespace sidecar::e2e
