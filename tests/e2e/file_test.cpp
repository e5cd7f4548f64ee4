// POST /redact_file and POST /ingest against the real binary: copies of
// text, Markdown and .docx files in both modes, the upload limits on a live
// connection, and every refusal of the two routes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "docx_fixture.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::size_t kTextLimit = 33554432;  // 32 MiB
const std::string kOver32 = "This file is over 32 MB \u2014 larger than Quorvane can handle right now.";
const std::string kNotText = "This doesn't look like a text file. Quorvane can read PDF, Word (.docx), Markdown and plain text.";
const std::string kUnsupported =
    "Quorvane can read PDF, Word (.docx), Markdown and plain-text files. Images aren't supported yet \u2014 if this "
    "is a scan or photo, save it as a PDF first and drop that in.";
const std::string kNotPdf = "this file could not be opened as a PDF";

const std::string kMira = R"([{"text": "Mira Tollan", "type": "PERSON"}])";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The text of the document part of a .docx (w:t contents joined).
std::string docx_words(const std::string& bytes) {
  for (const platform::ZipEntry& e : platform::read_zip(bytes))
    if (e.name == "word/document.xml") {
      std::string out;
      for (std::size_t at = 0; (at = e.data.find("<w:t", at)) != std::string::npos;) {
        at = e.data.find('>', at) + 1;
        out += e.data.substr(at, e.data.find("</w:t>", at) - at);
      }
      return out;
    }
  return "";
}

struct Answer {
  int status = 0;
  json body;
};

// Posts a multipart form; `file` is {file name, bytes}.
Answer post_form(const SidecarProcess& svc, const std::string& path, const std::pair<std::string, std::string>& file,
                 const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  FormItems items;
  for (const auto& [k, v] : fields) items.push_back({k, v, "", ""});
  items.push_back({"file", file.second, file.first, "application/octet-stream"});
  auto res = svc.client().Post(path, items);
  if (!res) return {};
  json body = json::parse(res->body, nullptr, false);
  return {res->status, body.is_discarded() ? json(res->body) : body};
}

constexpr const char* kBoundary = "fileBoundary7d1";

// Sends a multipart upload whose headers announce `unsent` more bytes than
// are ever sent: `before` (form text ahead of the file part), the file part
// with `file_size` bytes, then `after`. Returns whatever answer arrives within
// 10 s; an answer can only come if the server does not wait for the rest.
std::string partial_upload(int port, const std::string& path, const std::string& before, std::size_t file_size,
                           const std::string& after, std::size_t unsent) {
  const std::string head = before + "--" + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.md\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::size_t length = head.size() + file_size + after.size() + unsent;
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                              "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + head;
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string piece(65536, 'a');
  bool open = true;
  for (std::size_t done = 0; open && done < file_size;) {
    const std::size_t n = std::min(piece.size(), file_size - done);
    open = ::send(fd, piece.data(), n, MSG_NOSIGNAL) >= 0;  // the server may already have answered
    done += n;
  }
  if (open) ::send(fd, after.data(), after.size(), MSG_NOSIGNAL);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

// The number of code points of a UTF-8 text.
std::size_t chars_of(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A service whose model cannot load (review re-runs need none); its default
// save folder is `save_dir`.
Options without_model(const std::string& save_dir) {
  return Options{.env = {{"FT_MODEL", "/nonexistent/model"}, {"QUORV_SAVE_DIR", save_dir}}};
}

class FileRoutes : public ::testing::Test {};

TEST_F(FileRoutes, CopiesOfTextMarkdownAndDocxInBothModes) {
  const std::string out = fs::temp_directory_path() / ("file_e2e_out_" + std::to_string(::getpid()));
  fs::create_directories(out);
  SidecarProcess svc(without_model(out));
  const std::string docx = fixture::DocxFixture{}.body(fixture::para({"Signed: Mira Tollan"})).bytes();
  struct Case { std::string name, bytes, mode, want_name; };
  const Case cases[] = {
      {"Tax Return.md", "# Return\r\nfor Mira Tollan\r\n", "tag", "Tax Return (redacted).md"},
      {"notes.TXT", "Mira Tollan called.\n", "pseudo", "notes (safe copy).TXT"},
      {"Letter.docx", docx, "tag", "Letter (redacted).docx"},
      {"Letter.docx", docx, "pseudo", "Letter (safe copy).docx"},
      {"Tax Return.md", "again Mira Tollan\n", "tag", "Tax Return (redacted) (2).md"},  // never overwrites
      {"../../etc/.md", "Mira Tollan\n", "tag", "document (redacted).md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.mode);
    // The first case goes to the default save folder, the others name it.
    std::vector<std::pair<std::string, std::string>> fields = {{"mode", c.mode}, {"items", kMira}};
    if (&c != &cases[0]) fields.push_back({"save_dir", out});
    Answer a = post_form(svc, "/redact_file", {c.name, c.bytes}, fields);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    const std::string path = out + "/" + c.want_name;
    EXPECT_EQ(a.body["saved_path"], path);
    EXPECT_EQ(a.body.contains("pairs"), c.mode == "pseudo");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string copy = read_file(path);
    const std::string shown = c.bytes == docx ? docx_words(copy) : copy;
    EXPECT_EQ(shown.find("Mira"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[PERSON]") != std::string::npos, c.mode == "tag") << shown;
    if (c.bytes != docx) {
      EXPECT_EQ(copy, a.body["redacted"].get<std::string>());  // line endings kept
    }
  }
  // Only finished copies: no temporary file is left beside them.
  EXPECT_EQ(files_in(out).size(), std::size(cases));
  fs::remove_all(out);
}

TEST_F(FileRoutes, NoCopyWhenNothingWasFoundAndTheOwnTagIsNoSurvivor) {
  const std::string out = fs::temp_directory_path() / ("file_e2e_held_" + std::to_string(::getpid()));
  fs::create_directories(out);
  SidecarProcess svc(without_model(out));
  // "PERSON" reads again only inside the "[PERSON]" written in its place: the
  // redaction's own text, so that copy is delivered.
  struct Case { std::string name, text, items; bool ok, saved; };
  const Case cases[] = {
      {"vacuous", "nothing to hide\n", "[]", true, false},
      {"own tag", "PERSON signed\n", R"([{"text": "PERSON", "type": "PERSON"}])", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = post_form(svc, "/redact_file", {"a.txt", c.text}, {{"items", c.items}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["gate"]["ok"], c.ok);
    EXPECT_EQ(a.body.contains("saved_path"), c.saved);
    if (c.saved) {
      EXPECT_EQ(read_file(a.body["saved_path"]), "[PERSON] signed\n");
      fs::remove(a.body["saved_path"].get<std::string>());
    }
  }
  const std::string vacuous_docx = fixture::DocxFixture{}.body(fixture::para({"nothing"})).bytes();
  Answer a = post_form(svc, "/redact_file", {"a.docx", vacuous_docx}, {{"items", "[]"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["gate"]["vacuous"], true);
  EXPECT_TRUE(files_in(out).empty());
  fs::remove_all(out);
}

TEST_F(FileRoutes, Refusals) {
  const std::string out = fs::temp_directory_path() / ("file_e2e_refused_" + std::to_string(::getpid()));
  fs::create_directories(out);
  SidecarProcess svc(without_model(out));
  ASSERT_TRUE(eventually([&] {
    auto h = svc.client().Get("/health");
    return h && json::parse(h->body)["model_error"].is_string();
  }));
  const json load_error = json::parse(svc.client().Get("/health")->body)["model_error"];
  struct Case { std::string name; std::pair<std::string, std::string> file; std::vector<std::pair<std::string, std::string>> fields; int status; json detail; };
  const std::vector<Case> cases = {
      {"unknown mode", {"a.md", "x"}, {{"mode", "blackout"}}, 422, "unknown mode 'blackout'"},
      {"NUL byte", {"a.txt", std::string("Mira\0Tollan", 11)}, {{"items", kMira}}, 422, kNotText},
      {"items not JSON", {"a.md", "x"}, {{"items", "[{"}}, 422, "items is not valid JSON"},
      {"items not a list", {"a.md", "x"}, {{"items", R"({"text": "x"})"}}, 422, "items must be a list of {text, type}"},
      {"skip_types not JSON", {"a.md", "x"}, {{"skip_types", "PERSON"}}, 422, "skip_types is not valid JSON"},
      {"skip_types too long", {"a.md", "x"}, {{"skip_types", json(std::vector<std::string>(65, "A")).dump()}}, 422,
       "skip_types must be a short list of type names"},
      {"save folder missing", {"a.md", "x"}, {{"items", "[]"}, {"save_dir", out + "/nope"}}, 422, "save_dir is not a directory"},
      {"image", {"photo.jpg", "\xFF\xD8\xFF"}, {{"items", "[]"}}, 422, kUnsupported},
      {"pdf", {"scan.pdf", "%PDF-1.7\n"}, {{"items", "[]"}}, 422, "PDF redaction failed: " + kNotPdf},
      {"fresh detection without the model", {"a.md", "Mira"}, {}, 503, load_error},
      {"fresh .docx without the model", {"a.docx", fixture::DocxFixture{}.body(fixture::para({"Mira"})).bytes()}, {}, 503, load_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = post_form(svc, "/redact_file", c.file, c.fields);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    EXPECT_EQ(a.body["detail"], c.detail);
  }
  // An unreadable .docx: the pipeline's reason after a fixed prefix.
  Answer a = post_form(svc, "/redact_file", {"a.docx", "PK\x03\x04 broken"}, {{"items", kMira}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"].get<std::string>().rfind("DOCX redaction failed: ", 0), 0u) << a.body.dump();
  // A form boolean that is not one, and a form without its file: field errors.
  a = post_form(svc, "/redact_file", {"a.md", "x"}, {{"deep_gate", "maybe"}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"][0]["loc"], json::parse(R"(["body", "deep_gate"])")) << a.body.dump();
  auto res = svc.client().Post("/redact_file", FormItems{{"mode", "tag", "", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(json::parse(res->body)["detail"][0]["loc"], json::parse(R"(["body", "file"])"));
  EXPECT_TRUE(files_in(out).empty());
  fs::remove_all(out);
}

TEST_F(FileRoutes, UploadsOfExactlyTheLimitAreReadOneByteMoreIsRefusedAtOnce) {
  const std::string out = fs::temp_directory_path() / ("file_e2e_limit_" + std::to_string(::getpid()));
  fs::create_directories(out);
  SidecarProcess svc(without_model(out));

  // Exactly 32 MiB passes the reader: the .docx is then found unreadable,
  // and the text file is read whole and then refused by the text budget of
  // 4 million characters; a text of exactly that many is read back.
  Answer a = post_form(svc, "/redact_file", {"big.docx", std::string(kTextLimit, 'a')}, {{"items", "[]"}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"].get<std::string>().rfind("DOCX redaction failed: ", 0), 0u) << a.body.dump();
  a = post_form(svc, "/ingest", {"big.txt", std::string(kTextLimit, 'a')});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"], "This text is over 4,000,000 characters \u2014 larger than Quorvane can handle right now.");
  a = post_form(svc, "/ingest", {"big.txt", std::string(4000000, 'a')});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["chars"], 4000000);

  // One byte more, followed by the start of another field whose 32 MiB never
  // come: the refusal cannot wait for the rest of the body.
  const std::string next_field = std::string("\r\n--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"items\"\r\n\r\n";
  for (const std::string path : {"/redact_file", "/ingest"}) {
    SCOPED_TRACE(path);
    const std::string got = partial_upload(svc.port(), path, "", kTextLimit + 1, next_field, kTextLimit);
    EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("Connection: close"), std::string::npos);
    EXPECT_NE(got.find(json{{"detail", kOver32}}.dump()), std::string::npos) << got.substr(0, 400);
  }

  // A bad mode sent ahead of the file is refused before the file is read.
  const std::string mode_part = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"mode\"\r\n\r\nblack\r\n";
  const std::string got = partial_upload(svc.port(), "/redact_file", mode_part, 65536, "", 2 * kTextLimit);
  EXPECT_EQ(got.rfind("HTTP/1.1 422", 0), 0u) << got.substr(0, 200);
  EXPECT_NE(got.find("unknown mode 'black'"), std::string::npos);

  EXPECT_TRUE(svc.wait_healthy(5s));
  EXPECT_TRUE(files_in(out).empty());
  fs::remove_all(out);
}

TEST_F(FileRoutes, IngestTextAndDocx) {
  SidecarProcess svc(without_model(fs::temp_directory_path()));
  const json text_defaults = {{"ocr_plan", ""}, {"notice", ""}, {"pages", 0}, {"page", nullptr}, {"page_w", 0}, {"page_h", 0}};
  struct Case { std::string name, bytes, kind, text; };
  const Case cases[] = {
      {"Notes.md", "# Caf\xC3\xA9\nMira Tollan\n", "text", "# Café\nMira Tollan\n"},
      {"win.txt", "\x93quoted\x94", "text", "\u201Cquoted\u201D"},
      {"Letter.DOCX", fixture::DocxFixture{}.body(fixture::para({"Dear ", "Mira"}) + fixture::para({"Bye"})).bytes(), "docx",
       "Dear Mira\nBye"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = post_form(svc, "/ingest", {c.name, c.bytes});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    json want = {{"text", c.text}, {"kind", c.kind}, {"chars", chars_of(c.text)}};
    for (auto& [k, v] : text_defaults.items()) want[k] = v;
    EXPECT_EQ(a.body, want);
  }
  struct Refusal { std::string name, bytes; json detail; };
  const Refusal refusals[] = {
      {"bad.docx", "not a package", "could not read this .docx file: the file is not a readable Word document (not a zip archive)"},
      {"nul.md", std::string("a\0b", 3), kNotText},
      {"photo.jpg", "\xFF\xD8", kUnsupported},
      {"scan.pdf", "%PDF-1.4", kNotPdf},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Answer a = post_form(svc, "/ingest", {r.name, r.bytes});
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body["detail"], r.detail);
  }
}

}  // namespace
}  // namespace sidecar::e2e
