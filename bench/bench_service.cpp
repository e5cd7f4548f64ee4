// bench-service: the real service binary on 127.0.0.1 under load.
//
// Prints, one figure a line ("name: value unit"):
//   - GET /health latency (p50, p99) idle, during a batch of 20 jobs, and
//     with 64 slow connections open (each trickling a request head, one byte
//     every 2 s);
//   - GET /health latency with 64 clients sending a body a byte at a time
//     and 1,000 idle connections open;
//   - the service's peak and idle resident memory for the largest accepted
//     inputs: a JSON body to /redact, a text file and a .docx to
//     /redact_file, and three such .docx jobs at once;
//   - the peak resident memory above the idle figure during each attack on
//     the connection layer: a gzip bomb, a 400 MB body on DELETE, slow bodies
//     with an idle flood, and three 200 MB uploads at once;
//   - POST /redact of a 2 KB letter with fresh detection (the built-in
//     tagger), requests per second with 1, 4 and 8 clients.
// Every other run is a review re-run (items given), so no model is needed.
// All traffic goes to 127.0.0.1; every phase is bounded in count and time.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/zip_package.h"
#include "sidecar_process.h"

namespace {

using namespace std::chrono_literals;
using sidecar::e2e::Options;
using sidecar::e2e::SidecarProcess;
using sidecar::e2e::FormItems;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

const std::string kItems = R"([{"text": "Mira Tollan", "type": "PERSON"}])";
const std::string kLine = "Statement for Mira Tollan, account 4471 2290, Bondi Junction NSW 2022.\n";

Options no_model() { return Options{.env = {{"FT_MODEL", "/nonexistent/model"}}}; }

// Resident memory of `pid` in MiB: "VmHWM" (peak) or "VmRSS" (now).
double memory_mib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return -1;
}

// Latencies of `n` GET /health requests, one new connection each, in ms.
std::vector<double> health_latencies(const SidecarProcess& svc, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    auto c = svc.client();
    c.set_connection_timeout(5s);
    c.set_read_timeout(5s);
    const auto t0 = Clock::now();
    auto res = c.Get("/health");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    out.push_back(res && res->status == 200 ? ms : 5000.0);
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

void print_percentiles(const std::string& name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  std::printf("health_%s_p50: %.2f ms\nhealth_%s_p99: %.2f ms\n", name.c_str(), at(0.50), name.c_str(), at(0.99));
  std::fflush(stdout);
}

std::string post_job(const SidecarProcess& svc, const std::string& name, const std::string& data) {
  FormItems form = {{"items", kItems, "", ""}, {"file", data, name, "application/octet-stream"}};
  auto c = svc.client();
  auto res = c.Post("/jobs/redact_file", form);
  if (!res || res->status != 200) return "";
  return json::parse(res->body)["job_id"];
}

bool wait_done(const SidecarProcess& svc, const std::string& id, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    auto res = svc.client().Get("/jobs/" + id);
    if (res && res->status == 200 && json::parse(res->body)["done"] == true) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A .docx whose document part unpacks to just under `xml_bytes`.
std::string docx_of(std::size_t xml_bytes) {
  const std::string ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  const std::string para = "<w:p><w:r><w:t>" + kLine.substr(0, kLine.size() - 1) + "</w:t></w:r></w:p>";
  std::string body;
  while (body.size() + para.size() + 200 < xml_bytes) body += para;
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  return platform::write_zip({
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
           rel + R"(" Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )" + ns +
                                "><w:body>" + body + "</w:body></w:document>"},
  });
}

std::string text_of(std::size_t chars) {
  std::string t;
  while (t.size() + kLine.size() <= chars) t += kLine;
  return t;
}

// Runs `work` against a fresh service and prints its peak memory, then the
// resident memory 3 s after the work ended.
template <class F>
void measure_memory(const std::string& name, F&& work) {
  SidecarProcess svc(no_model());
  const bool ok = work(svc);
  std::this_thread::sleep_for(3s);
  std::printf("peak_rss_%s: %.0f MiB%s\nidle_rss_after_%s: %.0f MiB\n", name.c_str(),
              memory_mib(svc.pid(), "VmHWM"), ok ? "" : " (the input was refused)", name.c_str(),
              memory_mib(svc.pid(), "VmRSS"));
  std::fflush(stdout);
  svc.terminate();
}

// Opens `n` connections that send nothing.
std::vector<int> idle_connections(const SidecarProcess& svc, int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) fds.push_back(sidecar::e2e::connect_loopback(svc.port()));
  return fds;
}

// `n` clients each announcing a JSON body of 100,000 bytes and sending one
// byte every 200 ms until `stop`.
class SlowBodies {
 public:
  SlowBodies(const SidecarProcess& svc, int n) {
    for (int i = 0; i < n; ++i) {
      const int fd = sidecar::e2e::connect_loopback(svc.port());
      const std::string head = "POST /redact HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: 100000\r\n\r\n";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int fd : fds_) ::send(fd, "x", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~SlowBodies() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `head` and then `body_bytes` zero bytes (stopping at the first
// answer byte) and `tail`; the answer's status, 0 for none.
int post_streaming(int port, const std::string& head, std::size_t body_bytes, const std::string& tail) {
  const int fd = sidecar::e2e::connect_loopback(port);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  static const std::string piece(1 << 20, '\0');
  std::size_t sent = 0;
  std::string got;
  char buf[4096];
  for (const auto end = Clock::now() + 120s; Clock::now() < end;) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < body_bytes && got.empty() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), body_bytes - sent), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (sent == body_bytes) ::send(fd, tail.data(), tail.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
  return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

// Runs `attack` against a fresh service and prints its peak resident memory
// above the idle figure taken before.
template <class F>
void measure_attack(const std::string& name, F&& attack) {
  SidecarProcess svc(no_model());
  std::this_thread::sleep_for(1s);
  const double idle = memory_mib(svc.pid(), "VmHWM");
  attack(svc);
  std::printf("attack_peak_over_idle_%s: %.0f MiB\n", name.c_str(), memory_mib(svc.pid(), "VmHWM") - idle);
  std::fflush(stdout);
  svc.terminate();
}

// A 2 KB letter full of personal details.
std::string letter() {
  const std::string para =
      "Dear Ms Harriet Quenby,\n\nThank you for your letter of 3 March about the account held by "
      "Mr Tobias Wrenfield at 14 Larkspur Avenue, Bondi Junction NSW 2022. We called him on "
      "0412 555 019 and wrote to tobias.wrenfield@example.com, but have not yet heard back. His "
      "date of birth on our file is 12/07/1981 and his customer number is 88120457.\n\n";
  std::string out;
  while (out.size() < 2048) out += para;
  return out.substr(0, 2048);
}

// POST /redact of the letter with fresh detection from `clients` clients at
// once for `span`; requests per second answered 200.
double redact_rate(const SidecarProcess& svc, int clients, std::chrono::seconds span) {
  const std::string body = json{{"text", letter()}}.dump();
  std::atomic<long> ok{0};
  const auto end = Clock::now() + span;
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (Clock::now() < end) {
        auto res = svc.client().Post("/redact", body, "application/json");
        if (res && res->status == 200) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  return ok / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  {
    SidecarProcess svc(no_model());
    std::printf("idle_rss_at_start: %.0f MiB\n", memory_mib(svc.pid(), "VmRSS"));
    print_percentiles("idle", health_latencies(svc, 200));

    // A batch of 20 documents, half text and half .docx, started together.
    const std::string docx = docx_of(2u << 20);
    const std::string text = text_of(1000000);
    std::atomic<bool> started{false};
    std::vector<std::string> ids(20);
    std::thread batch([&] {
      std::vector<std::thread> starters;
      for (int i = 0; i < 20; ++i)
        starters.emplace_back([&, i] { ids[i] = post_job(svc, i % 2 ? "d.docx" : "t.md", i % 2 ? docx : text); });
      for (auto& t : starters) t.join();
      started = true;
    });
    print_percentiles("batch20", health_latencies(svc, 200));
    batch.join();
    int done = 0;
    for (const std::string& id : ids) done += !id.empty() && wait_done(svc, id, 120s) ? 1 : 0;
    std::printf("batch20_jobs_done: %d of 20\n", done);

    // 64 connections trickling a request head, one byte every 2 s.
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(sidecar::e2e::connect_loopback(svc.port()));
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
      const std::string head = "POST /reload_model HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      for (std::size_t at = 0; !stop && at < head.size(); ++at) {
        for (int fd : slow) ::send(fd, &head[at], 1, MSG_NOSIGNAL);
        for (int k = 0; k < 20 && !stop; ++k) std::this_thread::sleep_for(100ms);
      }
    });
    std::this_thread::sleep_for(500ms);
    print_percentiles("slow64", health_latencies(svc, 200));
    stop = true;
    trickler.join();
    for (int fd : slow) ::close(fd);

    // 64 clients sending a body a byte at a time beside 1,000 idle
    // connections (each idle one is closed 10 s after it opened: the phase
    // stays within that).
    {
      SlowBodies bodies(svc, 64);
      std::vector<int> idle = idle_connections(svc, 1000);
      std::this_thread::sleep_for(200ms);
      print_percentiles("slowbody64_idle1000", health_latencies(svc, 200));
      for (int fd : idle) ::close(fd);
    }
    svc.terminate();
  }

  // Attacks on the connection layer, each against a fresh service.
  measure_attack("gzip_bomb_400mb", [](SidecarProcess& svc) {
    FILE* p = ::popen("head -c 419430400 /dev/zero | gzip -c", "r");
    std::string bomb;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) bomb.append(buf, n);
    ::pclose(p);
    svc.client().Post("/redact", {{"Content-Encoding", "gzip"}}, bomb, "application/json");
  });
  measure_attack("delete_body_400mb", [](SidecarProcess& svc) {
    post_streaming(svc.port(), "DELETE /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 419430400\r\n\r\n",
                   400u << 20, "");
  });
  measure_attack("slow_bodies64_idle1000", [](SidecarProcess& svc) {
    SlowBodies bodies(svc, 64);
    std::vector<int> idle = idle_connections(svc, 1000);
    std::this_thread::sleep_for(3s);
    for (int fd : idle) ::close(fd);
  });
  measure_attack("three_uploads_200mb", [](SidecarProcess& svc) {
    const std::string part = "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n\r\n";
    const std::size_t size = 200u << 20;
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (const char* path : {"/jobs/redact_file", "/redact_file", "/ingest"})
      senders.emplace_back([&, path] {
        const std::string head = std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
                                 std::to_string(part.size() + size + 9) + "\r\n\r\n" + part;
        if (post_streaming(svc.port(), head, size, "\r\n--x--\r\n") == 413) ++refused;
      });
    for (auto& t : senders) t.join();
    std::printf("three_uploads_200mb_refused: %d of 3\n", refused.load());
  });

  // /redact with fresh detection: the built-in tagger, loaded.
  {
    SidecarProcess svc;
    if (svc.wait_model_ready(120s)) {
      redact_rate(svc, 2, 2s);  // warm-up
      for (int clients : {1, 4, 8})
        std::printf("redact_2kb_fresh_%dclients: %.0f requests/s\n", clients, redact_rate(svc, clients, 10s));
    } else {
      std::printf("redact_2kb_fresh: model not ready\n");
    }
    std::fflush(stdout);
    svc.terminate();
  }

  // The largest accepted inputs: 4,000,000 characters of text; a .docx whose
  // document part is just under its 12 MiB budget.
  const std::string big_text = text_of(3990000);
  const std::string big_docx = docx_of((12u << 20) - 4096);
  measure_memory("json_body_4m_chars", [&](SidecarProcess& svc) {
    const std::string body = json{{"text", big_text}, {"items", json::parse(kItems)}}.dump();
    auto res = svc.client().Post("/redact", body, "application/json");
    return res && res->status == 200;
  });
  measure_memory("text_file_4m_chars", [&](SidecarProcess& svc) {
    FormItems form = {{"items", kItems, "", ""}, {"save_dir", svc.root(), "", ""},
                                            {"file", big_text, "big.md", "text/markdown"}};
    auto res = svc.client().Post("/redact_file", form);
    return res && res->status == 200;
  });
  measure_memory("docx_12mib_xml", [&](SidecarProcess& svc) {
    FormItems form = {{"items", kItems, "", ""}, {"save_dir", svc.root(), "", ""},
                                            {"file", big_docx, "big.docx", "application/octet-stream"}};
    auto res = svc.client().Post("/redact_file", form);
    return res && res->status == 200;
  });
  measure_memory("three_docx_jobs_at_once", [&](SidecarProcess& svc) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(post_job(svc, "big.docx", big_docx));
    bool ok = true;
    for (const std::string& id : ids) ok = ok && !id.empty() && wait_done(svc, id, 300s);
    return ok;
  });
  return 0;
}
