#include "sidecar/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "sidecar/budget.h"
#include "sidecar/config.h"
#include "sidecar/http_form.h"
#include "sidecar/model_state.h"

namespace sidecar {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using detail::iequals;
using detail::percent_decode;
using detail::trim_ws;

namespace {

std::string upload_over_limit_message() {
  return "This file is over " + std::to_string(MAX_UPLOAD / 1048576) +
         " MB \u2014 larger than Quorvane can handle right now.";
}

bool method_may_have_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

// ------------------------------------------------------------ descriptor limit

namespace {

long cap_for(rlim_t soft) {
  if (soft == RLIM_INFINITY) return kMaxConnectionsCap;
  const long left = static_cast<long>(std::min<rlim_t>(soft, 1 << 30)) - kReservedDescriptors;
  return std::clamp<long>(left, 16, kMaxConnectionsCap);
}

long current_cap() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 64;
  return cap_for(lim.rlim_cur);
}

}  // namespace

long raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 64;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit want = lim;
    want.rlim_cur = lim.rlim_max;
    // An unlimited hard limit cannot be the soft one: take what the kernel allows.
    if (want.rlim_cur == RLIM_INFINITY) want.rlim_cur = 1 << 20;
    while (want.rlim_cur > lim.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &want) != 0) want.rlim_cur /= 2;
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  return cap_for(lim.rlim_cur);
}

// ------------------------------------------------------------------ the server

namespace {

struct Route {
  std::string method;
  std::regex pattern;
  Handler handler;
  UploadHandler upload;
  bool inline_io = false;
  BodyRule rule() const { return upload ? BodyRule::Upload : BodyRule::Json; }
};

// A bounded pool of handler threads, made as they are needed.
class Pool {
 public:
  ~Pool() { shut(); }
  // False when every thread is busy and the queue is full.
  bool try_submit(std::function<void()> task) {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    if (busy_ + static_cast<int>(queue_.size()) >= kHandlerThreads + kHandlerQueue) return false;
    queue_.push_back(std::move(task));
    if (idle_ == 0 && static_cast<int>(threads_.size()) < kHandlerThreads) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          queue_.pop_back();
          return false;
        }
      }
    }
    cv_.notify_one();
    return true;
  }
  void shut() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lk.unlock();
      task();
      task = nullptr;
      lk.lock();
      --busy_;
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0, busy_ = 0;
  bool stopping_ = false;
};

// The body of an upload on its way from the I/O thread, which reads it, to
// the handler, which walks it as it arrives. At most kChannelBytes wait in
// between; past that the I/O thread stops reading until the handler has
// taken half of them.
class BodyChannel {
 public:
  static constexpr std::size_t kChannelBytes = 8u << 20;

  explicit BodyChannel(std::function<void()> resume) : resume_(std::move(resume)) {}

  // I/O thread: a piece arrived. False when the reader should pause.
  bool push(std::string piece) {
    std::lock_guard lk(mu_);
    buffered_ += piece.size();
    if (!piece.empty()) pieces_.push_back(std::move(piece));
    cv_.notify_all();
    if (buffered_ < kChannelBytes) return true;
    paused_ = true;
    return false;
  }
  // I/O thread: the body is whole, or it broke off (`status` 0: no answer
  // can be given; else the refusal the handler answers with).
  void end() { close(-1, {}); }
  void fail(int status, Json detail) { close(status, std::move(detail)); }
  // Handler: walked no further (done or refused).
  void leave() {
    std::lock_guard lk(mu_);
    gone_ = true;
  }
  bool gone() {
    std::lock_guard lk(mu_);
    return gone_;
  }

  // Handler: the next piece; nullopt at the end. Throws HttpError for a body
  // refused while it arrived; false in `ok` when it broke off.
  std::optional<std::string> next(bool& ok) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !pieces_.empty() || status_ != 1; });
    if (!pieces_.empty()) {
      std::string out = std::move(pieces_.front());
      pieces_.pop_front();
      buffered_ -= out.size();
      if (paused_ && buffered_ <= kChannelBytes / 2) {
        paused_ = false;
        lk.unlock();
        resume_();
      }
      return out;
    }
    ok = status_ == -1;
    if (status_ > 1) throw HttpError(status_, detail_);
    return std::nullopt;
  }

 private:
  void close(int status, Json detail) {
    std::lock_guard lk(mu_);
    if (status_ != 1) return;
    status_ = status;
    detail_ = std::move(detail);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
  std::size_t buffered_ = 0;
  bool paused_ = false;
  bool gone_ = false;
  int status_ = 1;  // 1: arriving; -1: whole; 0: broke off; else a refusal
  Json detail_;
  std::function<void()> resume_;
};

// Runs a route's handler and turns what it throws into the answer (the
// headers the filters set are kept). An upload route walks `body`.
void run_handler(const Route& route, Request& req, Response& res, BodyChannel* body = nullptr) {
  try {
    if (route.upload) {
      const std::string boundary = detail::boundary_of(req.get_header_value("Content-Type"));
      const ContentReader reader([&req, boundary, body](const PartHeadFn& on_part, const PartDataFn& on_data) {
        if (!body) return detail::walk_multipart(req.body, boundary, on_part, on_data);
        detail::MultipartReader form(boundary, on_part, on_data);
        bool whole = true;
        while (std::optional<std::string> piece = body->next(whole)) {
          if (!form.feed(*piece)) return false;
          if (form.complete()) return true;  // what follows the form is never waited for
        }
        return whole && form.complete();
      });
      route.upload(req, res, reader);
    } else {
      route.handler(req, res);
    }
  } catch (const HttpError& e) {
    res.body.clear();
    send_refusal(res, e.status(), e.detail());
  } catch (const ModelNotReady& e) {
    res.body.clear();
    send_refusal(res, 503, e.what());
  } catch (...) {
    log_current_failure(req.method + " " + req.path + " failed");
    res.body.clear();
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain");
  }
}

}  // namespace

struct HttpConnection;

struct HttpServer::Impl {
  // Destroyed in the reverse order: the pool and the I/O context go first,
  // since what they still hold refers to the rest.
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  bool stopped = false;
  int in_flight = 0;  // requests handed to a handler and not yet answered
  std::atomic<int> uploads{0};  // uploads being walked by handlers

  // Connections in order of arrival (I/O thread only).
  std::list<HttpConnection*> conns;
  long open = 0;

  std::vector<Route> routes;
  HeadFilter filter;
  BodyReserver reserver;
  long cap = 64;
  int port = 0;

  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread io_thread;
  Pool pool;

  void accept();
  void on_stop();
  const Route* find_route(const std::string& method, const std::string& path,
                          std::vector<std::string>& matches, bool& path_known) const;
  void request_done() {
    std::lock_guard lk(mu);
    --in_flight;
    cv.notify_all();
  }
};

// One connection: its head, its body, its answer, then a lingering close.
struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
  enum class Phase { Head, Body, Handling, Answering, Closing };

  HttpConnection(HttpServer::Impl& s, tcp::socket sock) : srv(s), stream(std::move(sock)), accepted(Clock::now()) {
    srv.conns.push_back(this);
    self_it = std::prev(srv.conns.end());
    ++srv.open;
  }
  ~HttpConnection() {
    srv.conns.erase(self_it);
    --srv.open;
  }

  void start() {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    // The body's limit depends on the route, set once the head is read.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_at(accepted + std::chrono::seconds(kHeadSeconds));
    bhttp::async_read_header(stream, buf, *parser,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void close_now() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
  }

  void on_head(beast::error_code ec) {
    if (ec) {
      if (ec == bhttp::error::header_limit) return refuse(431, detail::reason_phrase(431));
      // A head that cannot be read as HTTP (two different Content-Length
      // values among them) is refused; a peer that left or took too long is
      // closed.
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
          ec != bhttp::error::short_read)
        return refuse(400, detail::reason_phrase(400));
      return close_now();
    }
    phase = Phase::Body;
    auto& m = parser->get();
    req.method = std::string(m.method_string());
    head_only = req.method == "HEAD";
    const std::string_view target = m.target();
    const std::size_t q = target.find('?');
    req.path = percent_decode(target.substr(0, q), false);
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    for (const auto& f : m) req.headers.emplace(std::string(f.name_string()), std::string(f.value()));

    if (srv.filter) {
      const FilterResult r = srv.filter(req, res);
      if (r.kind == FilterResult::Refuse) return refuse(r.status, r.detail, /*keep_headers=*/false);
      if (r.kind == FilterResult::Answered) return answer();
    }
    // Only POST, PUT and PATCH carry a body; anything else announcing one is
    // refused before a byte of it is read.
    const bool chunked = parser->chunked();
    const auto length = parser->content_length();
    const bool has_body = chunked || (length && *length > 0);
    if (has_body && !method_may_have_body(req.method)) return refuse(400, "this request may not have a body");
    for (std::size_t i = 1; i < req.get_header_value_count("Content-Length"); ++i)
      if (trim_ws(req.get_header_value("Content-Length", i)) != trim_ws(req.get_header_value("Content-Length")))
        return refuse(400, detail::reason_phrase(400));
    for (const char* name : {"Content-Encoding", "Transfer-Encoding"}) {
      const std::size_t n = req.get_header_value_count(name);
      for (std::size_t i = 0; i < n; ++i) {
        const std::string value = req.get_header_value(name, i);
        const std::string_view v = trim_ws(value);
        const bool ok = name[0] == 'C' ? iequals(v, "identity") : iequals(v, "chunked");
        if (!ok) return refuse(415, "compressed request bodies are not accepted: send it uncompressed");
      }
    }

    bool path_known = false;
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    route = srv.find_route(method, req.path, req.matches, path_known);
    if (!route) {
      if (path_known) return refuse(405, detail::reason_phrase(405));
      return refuse(404, detail::reason_phrase(404));
    }

    // The body's bounds, from the head.
    std::uint64_t limit = 0;
    if (route->rule() == BodyRule::Json) {
      auto [status, why] = body_refusal(req.path, !chunked, length.value_or(0));
      if (status == 0 && chunked) std::tie(status, why) = body_refusal("", false, 0);
      if (status != 0) return refuse(status, why);
      limit = static_cast<std::uint64_t>(kMaxJsonBody);
    } else {
      if (!chunked && !req.has_header("Content-Length"))
        return refuse(411, "a request body needs a Content-Length");
      limit = static_cast<std::uint64_t>(MAX_UPLOAD + kUploadFormSlack);
      if (length && *length > limit) return refuse(413, upload_over_limit_message());
      if (srv.reserver && length) {
        try {
          req.body_hold = srv.reserver(req, static_cast<long long>(*length));
        } catch (const HttpError& e) {
          return refuse(e.status(), e.detail());
        }
      }
    }
    parser->body_limit(limit);
    const bool upload = route->rule() == BodyRule::Upload && !route->inline_io;
    if (!has_body) {
      if (!upload) return void(dispatch(false));
      if (!dispatch(/*streamed=*/true)) return;
      phase = Phase::Handling;
      return chan->end();
    }
    stream.expires_at(accepted + std::chrono::seconds(kRequestSeconds));
    const std::string expect = req.get_header_value("Expect");
    if (iequals(trim_ws(expect), "100-continue")) {
      // The invitation goes out before the handler starts: nothing else
      // writes to the connection meanwhile.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream, net::buffer(kContinue),
                       [self = shared_from_this(), upload](beast::error_code ec, std::size_t) {
                         if (self->phase != Phase::Body) return;
                         if (ec) return self->close_now();
                         self->start_body(upload);
                       });
      return;
    }
    start_body(upload);
  }

  // An upload's handler starts now and walks the body as it arrives; a JSON
  // body is read whole first.
  void start_body(bool upload) {
    if (!upload) return read_body();
    if (dispatch(/*streamed=*/true)) read_upload();
  }

  void read_body() {
    bhttp::async_read_some(stream, buf, *parser,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return refuse(413, body_refusal("", true, kMaxJsonBody + 1).second);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension)
        return refuse(400, detail::reason_phrase(400));
      return close_now();  // the peer left, or its request took too long
    }
    if (!parser->is_done()) return read_body();
    req.body = std::move(parser->get().body());
    dispatch(false);
  }

  // An upload's body, piece by piece, to the handler that walks it.
  void read_upload() {
    reading = true;
    bhttp::async_read_some(stream, buf, *parser,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_upload(ec); });
  }

  void on_upload(beast::error_code ec) {
    reading = false;
    if (phase != Phase::Body) return;  // answered already
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      phase = Phase::Handling;
      stream.expires_never();
      if (ec == bhttp::error::body_limit) return chan->fail(413, upload_over_limit_message());
      if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension)
        return chan->fail(400, detail::reason_phrase(400));
      chan->fail(0, {});
      return close_now();  // the peer left, or its request took too long
    }
    std::string piece = std::move(parser->get().body());
    parser->get().body() = std::string();
    // A chunked upload is counted as it arrives.
    if (parser->chunked() && srv.reserver && !piece.empty()) {
      try {
        if (std::shared_ptr<void> more = srv.reserver(req, static_cast<long long>(piece.size()))) {
          std::lock_guard lk(chunk_holds->mu);
          chunk_holds->held.push_back(std::move(more));
        }
      } catch (const HttpError& e) {
        phase = Phase::Handling;
        stream.expires_never();
        return chan->fail(e.status(), e.detail());
      }
    }
    const bool more_wanted = chan->push(std::move(piece));
    if (parser->is_done() || chan->gone()) {
      if (parser->is_done()) chan->end();
      phase = Phase::Handling;
      stream.expires_never();
      return;
    }
    if (more_wanted) return read_upload();
    paused = true;  // until the handler took half of what waits
  }

  void resume_upload() {
    if (phase != Phase::Body || !paused || reading) return;
    paused = false;
    read_upload();
  }

  // Hands the request to its handler: on this thread for an inline route,
  // else to the pool (503 at once when it is full, and false). A streamed
  // request goes before its body, which then arrives through `chan`.
  bool dispatch(bool streamed) {
    if (!streamed) phase = Phase::Handling;
    if (route->inline_io) {
      run_handler(*route, req, res);
      answer();
      return true;
    }
    {
      std::lock_guard lk(srv.mu);
      ++srv.in_flight;
    }
    if (streamed && srv.uploads.fetch_add(1) >= kMaxUploadsAtOnce) {
      --srv.uploads;
      srv.request_done();
      refuse(503, "the service is busy \u2014 try again in a moment");
      return false;
    }
    if (streamed) {
      std::weak_ptr<HttpConnection> weak = weak_from_this();
      chan = std::make_shared<BodyChannel>([weak, &io = srv.io] {
        net::post(io, [weak] {
          if (auto self = weak.lock()) self->resume_upload();
        });
      });
      if (parser->chunked()) {
        // Every reservation of a chunked body lives as long as the request
        // (or the job that takes its reservation over).
        chunk_holds = std::make_shared<ChunkHolds>();
        req.body_hold = chunk_holds;
      }
    }
    // The connection is only ever released on the I/O thread: the task hands
    // its reference on to the answer it posts there.
    auto task = [self = shared_from_this(), chan = chan, request = streamed ? req : std::move(req),
                 out = streamed ? res : std::move(res)]() mutable {
      run_handler(*self->route, request, out, chan.get());
      if (chan) {
        chan->leave();
        --self->srv.uploads;
      }
      request = Request{};  // releases the body and its reservations before the answer goes
      net::io_context& io = self->srv.io;
      net::post(io, [self = std::move(self), out = std::move(out)]() mutable {
        if (self->phase == Phase::Body) {
          // Answered before the body was whole: the rest is never read.
          self->phase = Phase::Handling;
          beast::error_code ignored;
          if (self->reading) self->stream.socket().cancel(ignored);
        }
        self->res = std::move(out);
        self->answer([&srv = self->srv] { srv.request_done(); });
      });
    };
    if (!srv.pool.try_submit(std::move(task))) {
      srv.request_done();
      if (chan) --srv.uploads;
      chan.reset();
      refuse(503, "the service is busy \u2014 try again in a moment");
      return false;
    }
    return true;
  }

  void refuse(int status, const Json& detail, bool keep_headers = true) {
    if (!keep_headers) res.headers.clear();
    res.body.clear();
    send_refusal(res, status, detail);
    req.body_hold.reset();
    answer();
  }

  void answer(std::function<void()> done = {}) {
    phase = Phase::Answering;
    msg.emplace(static_cast<bhttp::status>(res.status), 11);
    for (const auto& [k, v] : res.headers) msg->insert(k, v);
    if (!res.content_type.empty()) msg->set(bhttp::field::content_type, res.content_type);
    msg->keep_alive(false);
    const std::size_t size = res.body.size();
    msg->body() = std::move(res.body);
    msg->prepare_payload();
    if (head_only) {
      msg->body().clear();
      msg->content_length(size);
    }
    stream.expires_after(std::chrono::seconds(kAnswerSeconds));
    bhttp::async_write(stream, *msg, [self = shared_from_this(), done = std::move(done)](beast::error_code ec, std::size_t) {
      if (done) done();
      self->msg.reset();
      if (ec) return self->close_now();
      self->linger();
    });
  }

  // Closes after the peer's bytes still on the way were read and dropped
  // (for up to a second): closing a socket with unread bytes resets the
  // connection, and a reset may destroy the answer before the peer read it.
  void linger() {
    phase = Phase::Closing;
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close_now();
    stream.expires_after(std::chrono::seconds(1));
    drain_buf.resize(16384);
    drain_some();
  }
  void drain_some() {
    stream.async_read_some(net::buffer(drain_buf), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close_now();
      self->drain_some();
    });
  }

  HttpServer::Impl& srv;
  beast::tcp_stream stream;
  Clock::time_point accepted;
  std::list<HttpConnection*>::iterator self_it;
  Phase phase = Phase::Head;
  bool head_only = false;
  beast::flat_buffer buf{kMaxHeadBytes + 4096};
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  std::optional<bhttp::response<bhttp::string_body>> msg;
  Request req;
  Response res;
  const Route* route = nullptr;
  struct ChunkHolds {
    std::mutex mu;
    std::vector<std::shared_ptr<void>> held;
  };
  std::shared_ptr<ChunkHolds> chunk_holds;
  std::shared_ptr<BodyChannel> chan;
  bool reading = false;  // a read of the body is under way
  bool paused = false;   // reading waits for the handler
  std::vector<char> drain_buf;
};

const Route* HttpServer::Impl::find_route(const std::string& method, const std::string& path,
                                          std::vector<std::string>& matches, bool& path_known) const {
  std::smatch m;
  for (const Route& r : routes) {
    if (!std::regex_match(path, m, r.pattern)) continue;
    path_known = true;
    if (r.method != method) continue;
    matches.clear();
    for (const auto& sub : m) matches.push_back(sub.str());
    return &r;
  }
  return nullptr;
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or another passing failure: try again shortly
      // rather than spin.
      auto timer = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) {
        if (acceptor.is_open()) accept();
      });
      return;
    }
    if (open >= cap) {
      // Past the cap the oldest connection still waiting for its head goes:
      // a flood of idle connections cannot lock out a client about to speak.
      HttpConnection* oldest = nullptr;
      for (HttpConnection* c : conns)
        if (c->phase == HttpConnection::Phase::Head) {
          oldest = c;
          break;
        }
      if (oldest) {
        oldest->close_now();
      } else {
        beast::error_code ignored;
        sock.close(ignored);
        accept();
        return;
      }
    }
    std::make_shared<HttpConnection>(*this, std::move(sock))->start();
    accept();
  });
}

void HttpServer::Impl::on_stop() {
  beast::error_code ec;
  acceptor.close(ec);
  for (HttpConnection* c : conns)
    if (c->phase == HttpConnection::Phase::Head || c->phase == HttpConnection::Phase::Body) c->close_now();
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
  stop();
  drain(std::chrono::hours(1));
  impl_->pool.shut();
}

namespace {
std::regex compile(const std::string& pattern) { return std::regex(pattern, std::regex::ECMAScript); }
}  // namespace

void HttpServer::Get(const std::string& pattern, Handler h) {
  impl_->routes.push_back({"GET", compile(pattern), std::move(h), {}, false});
}
void HttpServer::GetInline(const std::string& pattern, Handler h) {
  impl_->routes.push_back({"GET", compile(pattern), std::move(h), {}, true});
}
void HttpServer::Post(const std::string& pattern, Handler h) {
  impl_->routes.push_back({"POST", compile(pattern), std::move(h), {}, false});
}
void HttpServer::Post(const std::string& pattern, UploadHandler h) {
  impl_->routes.push_back({"POST", compile(pattern), {}, std::move(h), false});
}
void HttpServer::Put(const std::string& pattern, Handler h) {
  impl_->routes.push_back({"PUT", compile(pattern), std::move(h), {}, false});
}
void HttpServer::Delete(const std::string& pattern, Handler h) {
  impl_->routes.push_back({"DELETE", compile(pattern), std::move(h), {}, false});
}

void HttpServer::set_head_filter(HeadFilter f) { impl_->filter = std::move(f); }
void HttpServer::set_body_reserver(BodyReserver r) { impl_->reserver = std::move(r); }

bool HttpServer::bind_loopback(int port) {
  Impl& s = *impl_;
  beast::error_code ec;
  const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  s.acceptor.open(ep.protocol(), ec);
  if (ec) return false;
  // SO_REUSEADDR allows a quick restart after TIME_WAIT; never SO_REUSEPORT,
  // which would let a second process share the port: a taken port must fail.
  s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  s.acceptor.bind(ep, ec);
  if (!ec) s.acceptor.listen(kListenBacklog, ec);
  if (ec) {
    s.acceptor.close(ec);
    return false;
  }
  s.port = s.acceptor.local_endpoint(ec).port();
  s.cap = current_cap();
  return true;
}

int HttpServer::port() const { return impl_->port; }
long HttpServer::max_connections() const { return impl_->cap; }

void HttpServer::listen_after_bind() {
  Impl& s = *impl_;
  {
    std::lock_guard lk(s.mu);
    if (s.stopped || s.running) return;
    s.running = true;
  }
  s.work.emplace(s.io.get_executor());
  net::post(s.io, [&s] { s.accept(); });
  s.io_thread = std::thread([&s] {
    for (;;) {
      try {
        s.io.run();
        return;
      } catch (...) {
        log_current_failure("connection failed");
      }
    }
  });
  std::unique_lock lk(s.mu);
  s.cv.wait(lk, [&] { return s.stopped; });
}

bool HttpServer::is_running() const {
  std::lock_guard lk(impl_->mu);
  return impl_->running && !impl_->stopped;
}

void HttpServer::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lk(s.mu);
    if (s.stopped) return;
    s.stopped = true;
  }
  s.cv.notify_all();
  net::post(s.io, [&s] { s.on_stop(); });
}

bool HttpServer::drain(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  bool none_left;
  {
    std::unique_lock lk(s.mu);
    none_left = s.cv.wait_for(lk, grace, [&] { return s.in_flight == 0; });
  }
  if (s.io_thread.joinable()) {
    // Answers already being written get a moment to go out.
    s.work.reset();
    net::post(s.io, [&s] {
      for (HttpConnection* c : s.conns)
        if (c->phase != HttpConnection::Phase::Answering) c->close_now();
    });
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (!s.io.stopped() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.io.stop();
    s.io_thread.join();
  }
  return none_left;
}

}  // namespace sidecar
