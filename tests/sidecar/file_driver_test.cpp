// The file driver in process: upload reading against a scripted form, text
// decoding, form fields, deliverable names, page pictures, and runs of the
// text and DOCX branches with a scripted student model.
#include "sidecar/file_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "docx_fixture.h"
#include "http_client.h"
#include "engine/docx/docx_redact.h"
#include "engine/errors.h"
#include "engine/ft/ft_infer.h"
#include "engine/matcher.h"
#include "pdf_fixtures.h"
#include "platform/unicode.h"
#include "sidecar/config.h"
#include "sidecar/service.h"
#include "sidecar/workdir.h"
#include "temp_dir.h"

namespace sidecar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The status and detail of the HttpError `f` throws (ModelNotReady reads as 503); "no refusal" otherwise.
template <class F>
std::string refusal(F&& f) {
  // ModelNotReady is caught separately because it carries no status of its own. Any other
  // exception passes through and fails the test, so a crash cannot pass for a refusal.
  try {
    f();
  } catch (const HttpError& e) {
    return std::to_string(e.status()) + " " + (e.detail().is_string() ? e.detail().get<std::string>() : e.detail().dump());
  } catch (const ModelNotReady& e) {
    return std::string("503 ") + e.what();
  }
  return "no refusal";
}

// Opened as binary, so that CRLF and non-text bytes come back unchanged. A file that can't be
// opened reads as "".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode_of(const std::string& path) {
  // Zeroed first, so a path that can't be examined gives mode 0 and fails the comparison with 0600
  // or 0700. The mask drops the file type bits.
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// ------------------------------------------------------------------ names

TEST(FileKind, Table) {
  struct Case { std::string name, want; };
  // Only the last extension counts, in any case, so "report.pdf.exe" is not a PDF. A bare ".pdf"
  // is one, while "a.pdf/" ends in a slash and has no kind.
  const Case cases[] = {
      {"a.pdf", "pdf"},      {"SCAN.PDF", "pdf"},     {".pdf", "pdf"},        {"dir/x.Docx", "docx"},
      {"notes.md", "text"},  {"a.TXT", "text"},       {"photo.jpg", ""},      {"", ""},
      {"a.pdf/", ""},        {"report.pdf.exe", ""},  {"x.doc", ""},          {"x.markdown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_kind(c.name), c.want);
  }
  // Only PDF names get the larger limit. A name of no known kind gets the smaller one, so a long
  // upload of it is cut short early.
  EXPECT_EQ(upload_limit("big.PDF"), MAX_UPLOAD);
  EXPECT_EQ(upload_limit("big.docx"), MAX_TEXT_UPLOAD);
  EXPECT_EQ(upload_limit("photo.jpg"), MAX_TEXT_UPLOAD);
  EXPECT_EQ(over_limit_message(MAX_UPLOAD), "This file is over 512 MB \u2014 larger than Quorvane can handle right now.");
  EXPECT_EQ(over_limit_message(MAX_TEXT_UPLOAD), "This file is over 32 MB \u2014 larger than Quorvane can handle right now.");
}

TEST(DeliverableName, Table) {
  struct Case { std::string name, kind, mode, want; };
  // The mode picks the label, "(redacted)" for tag and "(safe copy)" for pseudo. Only the last
  // extension is split off, so "a.b.txt" keeps "a.b". PDF and DOCX names get a lower-case
  // extension, and a name with nothing before its extension becomes "document".
  const Case cases[] = {
      {"Tax Return.md", "text", "tag", "Tax Return (redacted).md"},
      {"scan.PDF", "pdf", "pseudo", "scan (safe copy).pdf"},
      {".md", "text", "tag", "document (redacted).md"},
      {"notes.TXT", "text", "pseudo", "notes (safe copy).TXT"},  // a text file keeps its extension's case
      {"Letter.DOCX", "docx", "tag", "Letter (redacted).docx"},
      {"a.b.txt", "text", "tag", "a.b (redacted).txt"},
      {"out.pdf", "pdf", "tag", "out (redacted).pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::deliverable_name(c.name, c.kind, c.mode), c.want);
  }
}

// ---------------------------------------------------------------- decoding

TEST(DecodeText, Table) {
  struct Case { std::string name, bytes; std::u32string want; };
  // The NUL is at index 4096, the first position past the part that is searched for NULs. The
  // refusal below has it at 4095, the last position inside.
  const std::string nul_late = std::string(4096, 'a') + '\0';
  // UTF-8 is tried strictly, then windows-1252, then latin-1, each for the whole text. In
  // "\x81\x93" the first byte has no meaning in 1252, so 0x93 turns into U+0093 and not a curly
  // quote. The literal "\x80" "5" is split because "\x805" would be read as one escape.
  const Case cases[] = {
      {"utf-8", "caf\xC3\xA9 \xE2\x80\x94 ok", U"café — ok"},
      {"byte-order mark removed", "\xEF\xBB\xBFhi", U"hi"},
      {"windows-1252 curly quotes", "\x93quoted\x94 \x80" "5", U"\u201Cquoted\u201D \u20AC5"},
      {"undefined 1252 byte falls to latin-1", "\x81\x93", U"\u0081\u0093"},
      {"overlong utf-8 is not utf-8", "\xC0\x80", U"\u00C0\u20AC"},
      {"encoded surrogate is not utf-8", "\xED\xA0\x80", U"\u00ED\u00A0\u20AC"},
      {"truncated sequence is not utf-8", "ok\xE2\x80", U"ok\u00E2\u20AC"},
      {"a NUL after the first 4096 bytes is text", nul_late, std::u32string(4096, U'a') + U'\0'},
      {"CRLF kept", "a\r\nb", U"a\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.bytes), c.want);
  }
  const std::string not_text = "422 " + std::string(NOT_TEXT_MSG);
  EXPECT_EQ(refusal([] { decode_text(std::string(4095, 'a') + '\0'); }), not_text);
  // The start of a zip file. The length is given because the literal would otherwise end at its
  // first NUL.
  EXPECT_EQ(refusal([] { decode_text(std::string("PK\x03\x04\0\0", 6)); }), not_text);
}

TEST(FormFields, ItemsAndSkipTypes) {
  // An empty field means that no items were sent, which differs from "[]", a list with no entries:
  // without items the driver asks the model, with an empty list it does not.
  EXPECT_FALSE(parse_items_form("").has_value());
  EXPECT_EQ(parse_items_form(R"([{"text": "Mira"}])")->dump(), R"([{"text":"Mira"}])");
  EXPECT_EQ(parse_items_form("[]")->dump(), "[]");
  // Here "null" means the same as an empty field, whereas for items it is refused below.
  EXPECT_TRUE(parse_skip_form("").empty());
  EXPECT_TRUE(parse_skip_form("null").empty());
  // Type names are raised to upper case, so a caller may write them in any case.
  EXPECT_EQ(parse_skip_form(R"(["person", "Email"])"), (std::set<std::string>{"EMAIL", "PERSON"}));

  struct Case { std::string name; std::function<void()> run; std::string want; };
  const Case cases[] = {
      {"items not JSON", [] { parse_items_form("[{"); }, "422 items is not valid JSON"},
      {"items blank", [] { parse_items_form(" "); }, "422 items is not valid JSON"},
      {"items an object", [] { parse_items_form(R"({"text": "x"})"); }, "422 items must be a list of {text, type}"},
      {"items null", [] { parse_items_form("null"); }, "422 items must be a list of {text, type}"},
      {"skip not JSON", [] { parse_skip_form("PERSON"); }, "422 skip_types is not valid JSON"},
      {"skip not text", [] { parse_skip_form("[1]"); }, "422 skip_types must be a short list of type names"},
      {"skip a text", [] { parse_skip_form(R"("PERSON")"); }, "422 skip_types must be a short list of type names"},
      {"bad mode", [] { check_mode("blackout"); }, "422 unknown mode 'blackout'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.run), c.want);
  }
}

// ------------------------------------------------------------------ uploads

// One part of a scripted multipart form.
struct Part {
  // An empty filename marks an ordinary form field.
  std::string name, filename, content;
};

// A content reader that hands `parts` over the way the server does: the
// part's head, then its content in pieces. `*fed` counts the content bytes
// handed over, so a test can tell where reading stopped.
ContentReader scripted_form(std::vector<Part> parts, std::size_t* fed) {
  // The parts move into the reader, but `fed` is only a pointer, so the counter must outlive it. A
  // false from either callback ends the form at once, as a refusal in the middle of an upload
  // would.
  return ContentReader([parts = std::move(parts), fed](const PartHeadFn& header, const PartDataFn& receiver) {
    constexpr std::size_t kPiece = 65536;
    for (const Part& p : parts) {
      if (!header(FormPart{p.name, p.filename, ""})) return false;
      for (std::size_t at = 0; at < p.content.size(); at += kPiece) {
        // The last piece holds the rest. A content of 32 MiB and one byte comes as 512 full pieces
        // and one single byte, so the limit is passed only by the final piece. Empty content gives
        // no data call at all.
        const std::size_t n = std::min(kPiece, p.content.size() - at);
        *fed += n;
        if (!receiver(p.content.data() + at, n)) return false;
      }
    }
    return true;
  });
}

Request multipart_request() {
  Request req;
  // The content type is what marks the request as a form. A request without it is answered below
  // as if the file were missing.
  req.headers.emplace("Content-Type", "multipart/form-data; boundary=x");
  return req;
}

TEST(ReadUpload, LimitsByKindStopAsSoonAsPassed) {
  const Request req = multipart_request();
  std::size_t fed = 0;
  // Exactly the limit, which is still accepted; adding "b" makes the smallest size that is
  // refused.
  const std::string at_limit(MAX_TEXT_UPLOAD, 'a');
  UploadForm f = read_upload(req, scripted_form({{"file", "a.txt", at_limit}}, &fed));
  EXPECT_EQ(f.data.size(), static_cast<std::size_t>(MAX_TEXT_UPLOAD));
  EXPECT_EQ(f.file_name, "a.txt");

  // One byte more, and a field after the file that is never reached.
  fed = 0;
  EXPECT_EQ(refusal([&] { read_upload(req, scripted_form({{"file", "a.docx", at_limit + "b"}, {"mode", "", "tag"}}, &fed)); }),
            "413 " + over_limit_message(MAX_TEXT_UPLOAD));
  // The count includes the byte that passed the limit. Had reading gone on, the three bytes of
  // "tag" would be in it too.
  EXPECT_EQ(fed, static_cast<std::size_t>(MAX_TEXT_UPLOAD) + 1);

  // A PDF name may pass 32 MiB.
  fed = 0;
  f = read_upload(req, scripted_form({{"file", "big.pdf", at_limit + "b"}}, &fed));
  EXPECT_EQ(f.data.size(), static_cast<std::size_t>(MAX_TEXT_UPLOAD) + 1);

  // A form field is bounded too.
  fed = 0;
  EXPECT_EQ(refusal([&] { read_upload(req, scripted_form({{"items", "", at_limit + "b"}}, &fed)); }),
            "413 " + over_limit_message(MAX_TEXT_UPLOAD));
}

TEST(ReadUpload, FieldsCheckBeforeTheFileAndOddForms) {
  const Request req = multipart_request();
  std::size_t fed = 0;
  std::vector<std::string> seen_modes;
  // Records the mode at each call, so the test can see both how often the check runs and which
  // fields had arrived by then.
  const FieldCheck check = [&](const UploadForm& f) {
    seen_modes.push_back(f.field("mode"));
    form_mode(f);
  };

  // A bad mode sent before the file stops the form before any file byte.
  EXPECT_EQ(refusal([&] { read_upload(req, scripted_form({{"mode", "", "nope"}, {"file", "a.txt", "hello"}}, &fed), check); }),
            "422 unknown mode 'nope'");
  // The four bytes of "nope". The five of "hello" were never handed over.
  EXPECT_EQ(fed, 4u);

  // Fields around the file are all kept; other file parts and a second
  // upload are not.
  fed = 0;
  seen_modes.clear();
  UploadForm f = read_upload(req,
                             scripted_form({{"mode", "", "pseudo"},
                                            {"file", "a.md", "first"},
                                            {"extra", "x.bin", "skipped"},
                                            {"file", "b.md", "second"},
                                            {"items", "", "[]"}},
                                           &fed),
                             check);
  // A single entry: the check ran for the first file only, with the field sent before it already
  // in place.
  EXPECT_EQ(seen_modes, std::vector<std::string>{"pseudo"});
  EXPECT_EQ(f.file_name, "a.md");
  EXPECT_EQ(f.data, "first");
  EXPECT_EQ(f.field("items"), "[]");
  // A file part under another name does not turn into a field.
  EXPECT_FALSE(f.has_field("extra"));
  EXPECT_EQ(form_mode(f), "pseudo");
  // With no mode field at all the mode is "tag".
  EXPECT_EQ(form_mode(UploadForm{}), "tag");

  const std::string missing = R"(422 [{"loc":["body","file"],"msg":"field required","type":"value_error.missing"}])";
  EXPECT_EQ(refusal([&] { read_upload(req, scripted_form({{"mode", "", "tag"}}, &fed)); }), missing);
  // Not a multipart request, yet the answer is the same as for a form without a file.
  EXPECT_EQ(refusal([&] { read_upload(Request{}, scripted_form({}, &fed)); }), missing);
}

// ------------------------------------------------------------ page pictures

TEST(PagePictures, EncodeCountAndPreview) {
  struct Case { std::string in, want; };
  // One byte over a multiple of three gives "==", two give "=". The last case covers "/" as well
  // as a NUL inside the data: FF FE 00 splits into 63, 63, 56 and 0, which is "//4A".
  const Case b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                      {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const Case& c : b64) EXPECT_EQ(detail::base64(c.in), c.want) << c.in;
  EXPECT_EQ(jpeg_data_uri("\xFF\xD8\xFF"), "data:image/jpeg;base64,/9j/");

  EXPECT_TRUE(page_preview(std::nullopt).is_null());
  using engine::pdf::PreviewPage;
  // No preview and a preview without pages both become null, so a reader of the result has one
  // empty form to handle.
  EXPECT_TRUE(page_preview(std::vector<PreviewPage>{}).is_null());
  // Three bytes of picture, 10 by 20, one mark with a value and type and one without, and one
  // word. The mark without them must come out with nulls, not with its keys left out.
  PreviewPage p{std::string("\xFF\xD8\xFF", 3), 10, 20, {{{0.1, 0.2, 0.3, 0.4}, "Mira", "PERSON"}, {{0, 0, 1, 1}, {}, {}}},
                {{{0.1, 0.2, 0.3, 0.4}, "Mira"}}};
  Json result{{"kind", "pdf"}, {"pages", page_preview(std::vector<PreviewPage>{p, p})}};
  // Two pages of three raw bytes each.
  EXPECT_EQ(pages_bytes(result), 6);
  const Json encoded = encode_pages(result);
  EXPECT_EQ(encoded.dump(),
            R"({"kind":"pdf","pages":[)"
            R"({"img":"data:image/jpeg;base64,/9j/","w":10,"h":20,"marks":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"value":"Mira","type":"PERSON"},)"
            R"({"x":0.0,"y":0.0,"w":1.0,"h":1.0,"value":null,"type":null}],"words":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"t":"Mira"}]},)"
            R"({"img":"data:image/jpeg;base64,/9j/","w":10,"h":20,"marks":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"value":"Mira","type":"PERSON"},)"
            R"({"x":0.0,"y":0.0,"w":1.0,"h":1.0,"value":null,"type":null}],"words":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"t":"Mira"}]}]})");
  // The pictures are now text, and only raw binary ones are counted.
  EXPECT_EQ(pages_bytes(encoded), 0);
  EXPECT_TRUE(result["pages"][0]["img"].is_binary());  // the held result keeps raw bytes

  const Json none{{"kind", "text"}, {"pages", nullptr}};
  // Results without pages pass through unchanged, so callers need not look at the kind first.
  EXPECT_EQ(encode_pages(none), none);
  EXPECT_EQ(pages_bytes(none), 0);
}

// --------------------------------------------------------------- the driver

// A student model that proposes the same two values for every chunk.
class Scripted : public engine::StudentRuntime {
 public:
  // Both arguments are ignored. The values are proposed even for a text that does not hold them,
  // so the expected results depend on the document and the skipped types, not on the prompt.
  std::string generate(const std::vector<platform::ChatMessage>&, int) override {
    return R"({"entities": [{"text": "Mira Tollan", "type": "PERSON"}, {"text": "mira@example.com", "type": "EMAIL"}]})";
  }
};

StudentHandles scripted_handles() {
  // Declared with the base type so that the same pointer can fill both handles; one scripted
  // runtime then serves both roles.
  std::shared_ptr<engine::StudentRuntime> rt = std::make_shared<Scripted>();
  return {rt, rt};
}

class Driver : public ::testing::Test {
 protected:
  // No model is loaded here. A test that needs detection calls load_model() itself, and the others
  // show what works, or is refused, without it.
  Driver() : svc_(config(), scripted_handles, [] { return false; }) {}

  Config config() {
    Config c;
    c.APP_DIR = dir_ / "app";
    c.CACHE_DIR = c.APP_DIR + "/cache";
    c.STAGED_DIR = c.CACHE_DIR + "/staged";
    c.DOWNLOADS = dir_ / "out";
    // Both folders must exist before a run: files_in() throws on a missing folder, and the runs
    // are given these paths as they stand.
    fs::create_directories(c.STAGED_DIR);
    fs::create_directories(c.DOWNLOADS);
    return c;
  }

  // Runs the driver, recording every tick as "stage|detail" or
  // "stage|phase done/total".
  Json run(const FileRequest& rq, const Destination& dest) {
    // Cleared per run, so the ticks compared after two runs are those of the second alone.
    ticks_.clear();
    return do_redact_file(svc_, rq, dest,
                          [&](std::string_view stage, std::string_view detail, std::optional<std::string_view> phase,
                              std::optional<int> done, std::optional<int> total) {
                            std::string t = std::string(stage) + "|" + std::string(detail);
                            // Done and total are read only when a phase is given, and must then
                            // both be set. Stage "detect" with phase "chunks", 0 of 1 and no
                            // detail becomes "detect|chunks 0/1".
                            if (phase) t += std::string(*phase) + " " + std::to_string(*done) + "/" + std::to_string(*total);
                            ticks_.push_back(t);
                          });
  }

  std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay above svc_: members are built in the order they are declared, and config(), which
  // makes the service's settings, already uses this folder.
  TempDir dir_;
  Service svc_;
  std::vector<std::string> ticks_;
};

const std::string kMiraItems = R"([{"text": "Mira Tollan", "type": "PERSON"}])";
// The CRLF line ends must come through redaction unchanged.
const std::string kLetter = "Dear Mira Tollan,\r\nwrite to mira@example.com.\r\n";

TEST_F(Driver, TextJobStagesAPrivateCopyAfterItsTicks) {
  // Fresh detection needs the model. Without this the job would wait, ticking "warmup", and never
  // reach its result.
  svc_.model.load_model();
  ASSERT_TRUE(svc_.model.ready());
  const Json out = run({kLetter, "Tax Return.md"}, Destination::job("job1"));
  // The letter fits into one chunk, so progress goes from 0/1 straight to 1/1. The "save" tick
  // comes last.
  EXPECT_EQ(ticks_, (std::vector<std::string>{"detect|finding personal details (on-device model)", "detect|chunks 0/1",
                                              "detect|chunks 1/1", "save|finishing the safe copy"}));
  EXPECT_EQ(out["kind"], "text");
  EXPECT_EQ(out["redacted"], "Dear [PERSON],\r\nwrite to [EMAIL].\r\n");
  EXPECT_EQ(out["staged"], true);
  EXPECT_EQ(out["file_name"], "Tax Return (redacted).md");
  // A job's copy is only staged; a path appears once it is saved, which is a later step.
  EXPECT_FALSE(out.contains("saved_path"));
  const std::string folder = svc_.cfg.STAGED_DIR + "/job1";
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"Tax Return (redacted).md"});  // no temporary left
  EXPECT_EQ(read_file(folder + "/Tax Return (redacted).md"), out["redacted"].get<std::string>());
  EXPECT_EQ(mode_of(folder + "/Tax Return (redacted).md"), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(Driver, SynchronousCopiesTakeFreeNamesAndAreUtf8) {
  // The quotes are windows-1252 bytes, and the items are given, so the model is not needed and is
  // never loaded in this test.
  FileRequest rq{"\x93Mira Tollan\x94 paid", "note.txt", "pseudo", Json::parse(R"([{"text": "Mira Tollan", "type": "PERSON"}])")};
  const std::string out_dir = svc_.cfg.DOWNLOADS;
  std::ofstream(out_dir + "/note (safe copy).txt") << "someone else's file";
  const Json first = run(rq, Destination::folder(out_dir));
  const Json second = run(rq, Destination::folder(out_dir));
  // The plain name belongs to another file, so the first run takes "(2)" and the second, finding
  // that taken too, "(3)".
  EXPECT_EQ(first["saved_path"], out_dir + "/note (safe copy) (2).txt");
  EXPECT_EQ(second["saved_path"], out_dir + "/note (safe copy) (3).txt");
  EXPECT_EQ(read_file(out_dir + "/note (safe copy).txt"), "someone else's file");
  const std::string copy = read_file(first["saved_path"]);
  EXPECT_EQ(copy.substr(0, 3), "\xE2\x80\x9C");  // the curly quote, now UTF-8
  // In pseudo mode the name is replaced by another value, not a tag, so the test can only ask that
  // the original is gone.
  EXPECT_EQ(copy.find("Mira"), std::string::npos);
  EXPECT_EQ(mode_of(first["saved_path"]), 0600u);
  EXPECT_TRUE(first.contains("pairs") && first.contains("types"));
  // A review re-run needs no model and ticks no model progress.
  EXPECT_EQ(ticks_, (std::vector<std::string>{"detect|finding personal details (on-device model)", "save|finishing the safe copy"}));
}

TEST_F(Driver, SimultaneousCopiesOfOneNameNeverReplaceEachOther) {
  // Every run finds the same free name at first; only one may take it.
  constexpr int kRuns = 8;
  // The threads call the driver directly, because run() writes to the shared ticks_. They pass no
  // progress callback, and given items keep the model out of it.
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      const std::string text = "copy " + std::to_string(i) + " for Mira Tollan\n";
      do_redact_file(svc_, {text, "x.md", "tag", Json::parse(kMiraItems)}, Destination::folder(svc_.cfg.DOWNLOADS), nullptr);
    });
  // All runs must have ended before the folder is read, or a copy still being written could be
  // counted.
  for (std::thread& t : runs) t.join();
  std::set<std::string> names, texts;
  for (const std::string& f : files_in(svc_.cfg.DOWNLOADS)) {
    names.insert(f);
    texts.insert(read_file(svc_.cfg.DOWNLOADS + "/" + f));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRuns));
  // The number in "copy 0" to "copy 7" is not redacted, so the texts stay distinct. A lost copy
  // would leave fewer than eight.
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kRuns));  // each run's own copy survives
  // Eight runs use the plain name and "(2)" to "(8)" without a gap.
  EXPECT_TRUE(names.count("x (redacted).md") && names.count("x (redacted) (8).md"));
}

TEST_F(Driver, NoFileForAVacuousTextAndTheOwnTagIsNoSurvivor) {
  // Nothing to redact: the gate is vacuous and no copy is written. A value
  // that only reads inside the tag written in its place ("PERSON" inside
  // "[PERSON]") is the redaction's own text, so that copy is written.
  struct Case { std::string name, text, items; bool ok, vacuous, saved; };
  // The order matters: both cases share one folder, and the first has to leave it empty for the
  // count of one file after the second to hold.
  const Case cases[] = {
      {"vacuous", "nothing here", "[]", true, true, false},
      {"own tag", "PERSON was here", R"([{"text": "PERSON", "type": "PERSON"}])", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json out = run({c.text, "a.md", "tag", Json::parse(c.items)}, Destination::folder(svc_.cfg.DOWNLOADS));
    EXPECT_EQ(out["gate"]["ok"], c.ok) << out.dump();
    EXPECT_EQ(out["gate"]["vacuous"], c.vacuous);
    EXPECT_EQ(out.contains("saved_path"), c.saved);
    EXPECT_EQ(files_in(svc_.cfg.DOWNLOADS).size(), c.saved ? 1u : 0u);
  }
}

TEST_F(Driver, ModelNotReadyRefusedSynchronouslyWaitedForByAJob) {
  // The model state starts "loading" and no load is running.
  EXPECT_EQ(refusal([&] { run({kLetter, "a.md"}, Destination::folder(svc_.cfg.DOWNLOADS)); }), "503 model still loading");
  const std::string docx = fixture::DocxFixture{}.body(fixture::para({"Mira Tollan"})).bytes();
  EXPECT_EQ(refusal([&] { run({docx, "a.docx"}, Destination::folder(svc_.cfg.DOWNLOADS)); }), "503 model still loading");

  // A job waits, ticking "warmup", until its callback cancels it.
  int warmups = 0;
  EXPECT_THROW(do_redact_file(svc_, {docx, "a.docx"}, Destination::job("j"),
                              [&](std::string_view stage, std::string_view, auto, auto, auto) {
                                // Cancels on the second "warmup" tick. Reaching a second one shows
                                // that the job keeps waiting and gives its caller a chance to stop
                                // it each time.
                                if (stage == "warmup" && ++warmups == 2) throw engine::JobCancelled();
                              }),
               engine::JobCancelled);
  EXPECT_EQ(warmups, 2);
  // Cancelled before anything was staged, so not even the job's folder exists.
  EXPECT_FALSE(fs::exists(svc_.cfg.STAGED_DIR + "/j"));
}

TEST_F(Driver, DocxFreshDetectionKeepsSkippedTypesVisible) {
  svc_.model.load_model();
  const std::string docx =
      fixture::DocxFixture{}.body(fixture::para({"Mira Tollan"}) + fixture::para({"mail mira@example.com"})).bytes();
  // The items are unset, which asks for fresh detection, and EMAIL is skipped. The address is
  // still found, but it is listed as kept and stays in the text.
  FileRequest rq{docx, "Letter.DOCX", "tag", std::nullopt, false, {"EMAIL"}};
  const Json out = run(rq, Destination::job("d1"));
  EXPECT_EQ(ticks_, (std::vector<std::string>{"ocr|reading the document", "detect|finding personal details (on-device model)",
                                              "detect|chunks 0/1", "detect|chunks 1/1", "save|finishing the redacted document"}));
  EXPECT_EQ(out["kind"], "docx");
  EXPECT_EQ(out["kept_by_setting"].dump(), R"([{"text":"mira@example.com","type":"EMAIL"}])");
  // One value is hidden, the name. The address left visible on request does not count as a leak.
  EXPECT_EQ(out["gate"].dump(), R"({"ok":true,"ran":true,"vacuous":false,"leaks":[],"n_redacted":1})");
  EXPECT_EQ(out["file_name"], "Letter (redacted).docx");
  const std::string copy = read_file(svc_.cfg.STAGED_DIR + "/d1/Letter (redacted).docx");
  const std::string text = platform::to_utf8(engine::docx_text(copy));
  // Read back from the staged file itself, so this checks what would be delivered and not just the
  // reported text. Paragraphs are joined by a line feed.
  EXPECT_EQ(text, "[PERSON]\nmail mira@example.com");
  // Pairs belong to pseudo mode; a tag copy has no replacement values to list.
  EXPECT_FALSE(out.contains("pairs"));
}

// The scratch directories of this process that still exist.
std::vector<std::string> scratch_dirs() {
  std::vector<std::string> out;
  // rfind with position 0 matches only at the start of the name, so it works as a prefix test.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().rfind(detail::workdir_prefix(), 0) == 0) out.push_back(e.path().string());
  return out;
}

TEST_F(Driver, PdfJobTicksStagesAndLeavesNoScratch) {
  svc_.model.load_model();
  const std::string pdf = fixtures::build_pdf(
      {.pages = {{.content = fixtures::text_op(72, 700, 12, "Paid to Mira Tollan, mail mira@example.com today")}}});
  // The copy must still take its name from the upload, and the input must not be mixed up with a
  // working file of the same name.
  FileRequest rq{pdf, "out.pdf", "tag", std::nullopt, false, {"EMAIL"}};  // named like the pipeline's output
  const Json out = run(rq, Destination::job("p1"));
  ASSERT_FALSE(ticks_.empty());
  // Only the first and last ticks are tied to a place. Those between are looked up one by one, in
  // no fixed order.
  EXPECT_EQ(ticks_.front(), "ocr|opening the PDF");
  EXPECT_EQ(ticks_.back(), "save|finishing the redacted PDF");
  for (const char* t : {"ocr|pages 0/1", "ocr|pages 1/1", "ocr|input: 1 pages, 7 words, 48 chars",
                        "detect|finding personal details (on-device model)", "detect|chunks 1/1",
                        "redact|hiding 1 value(s) / 1 span(s)", "redact|seal 0/1", "redact|seal 1/1"})
    EXPECT_NE(std::find(ticks_.begin(), ticks_.end(), t), ticks_.end()) << t << " in " << ::testing::PrintToString(ticks_);
  EXPECT_EQ(out["kind"], "pdf");
  EXPECT_EQ(out["redacted"], "Paid to [PERSON], mail mira@example.com today");
  EXPECT_EQ(out["kept_by_setting"].dump(), R"([{"text":"mira@example.com","type":"EMAIL"}])");
  EXPECT_EQ(out["gate"].dump(),
            R"({"ok":true,"ran":false,"vacuous":false,"leaks":[],"n_redacted":1,"n_pages_hidden":0,"n_pages_flattened":0,)"
            R"("pixel_checked":false})");
  EXPECT_EQ(out["blind_pages"], Json::array());
  EXPECT_EQ(out["file_name"], "out (redacted).pdf");
  EXPECT_EQ(files_in(svc_.cfg.STAGED_DIR + "/p1"), std::vector<std::string>{"out (redacted).pdf"});
  ASSERT_EQ(out["pages"].size(), 1u);
  // The job's result holds the picture as raw bytes; turning it into text is left to encode_pages.
  EXPECT_TRUE(out["pages"][0]["img"].is_binary());
  EXPECT_EQ(out["pages"][0]["marks"][0]["value"], "Mira Tollan");
  // Checked while the staged copy and the result are both still in use, so neither depends on the
  // scratch directory.
  EXPECT_EQ(scratch_dirs(), std::vector<std::string>{});

  // Refused runs leave no scratch directory either.
  EXPECT_EQ(refusal([&] { run({"%PDF-1.7 junk", "a.pdf", "tag", Json::array()}, Destination::job("p2")); }),
            "422 PDF redaction failed: " + std::string(NOT_PDF_MSG));
  // The model is not involved, since an empty item list is given; the refusal comes from the PDF
  // branch itself.
  EXPECT_EQ(refusal([&] { run({pdf, "a.pdf", "blur", Json::array()}, Destination::job("p3")); }),
            "422 PDF redaction failed: unknown mode 'blur'");
  EXPECT_EQ(scratch_dirs(), std::vector<std::string>{});
}

TEST_F(Driver, DocxReviewRerunInPseudoModeAndRefusals) {
  const std::string docx = fixture::DocxFixture{}.body(fixture::para({"Mira Tollan signed"})).bytes();
  // The second entry has an empty text and no type. It is dropped, as the items in the result
  // show, and does not make the run fail.
  FileRequest rq{docx, "c.docx", "pseudo", Json::parse(R"([{"text": "Mira Tollan", "type": "PERSON"}, {"text": ""}])")};
  const Json out = run(rq, Destination::folder(svc_.cfg.DOWNLOADS));
  // With the items given there is no "detect" stage at all.
  EXPECT_EQ(ticks_, (std::vector<std::string>{"ocr|reading the document", "save|finishing the redacted document"}));
  EXPECT_EQ(out["items"].dump(), R"([{"text":"Mira Tollan","type":"PERSON"}])");
  EXPECT_FALSE(out.contains("kept_by_setting"));
  // The two lists run in parallel, one type for each pair, so their lengths must agree.
  ASSERT_EQ(out["pairs"].size(), out["types"].size());
  EXPECT_EQ(out["saved_path"], svc_.cfg.DOWNLOADS + "/c (safe copy).docx");
  const std::string text = platform::to_utf8(engine::docx_text(read_file(out["saved_path"])));
  EXPECT_EQ(text.find("Mira"), std::string::npos);
  // The reported text and the text inside the saved copy must carry the same replacement, so one
  // is searched for in the other.
  EXPECT_NE(text.find(out["redacted"].get<std::string>()), std::string::npos);

  const std::string unreadable = refusal([&] { run({"not a zip", "x.docx", "tag", Json::array()}, Destination::folder(svc_.cfg.DOWNLOADS)); });
  // Only the start is compared, because the rest is the reader's own account of what was wrong.
  EXPECT_EQ(unreadable.rfind("422 DOCX redaction failed: ", 0), 0u) << unreadable;
  EXPECT_EQ(refusal([&] { run({"x", "photo.jpg", "tag", Json::array()}, Destination::folder(svc_.cfg.DOWNLOADS)); }),
            "422 " + std::string(UNSUPPORTED_MSG));
  // A PDF header alone is not enough to be taken as a PDF.
  EXPECT_EQ(refusal([&] { run({"%PDF-1.7", "out.pdf", "tag", Json::array()}, Destination::folder(svc_.cfg.DOWNLOADS)); }),
            "422 PDF redaction failed: " + std::string(NOT_PDF_MSG));
  // Just the copy from the first run: none of the refused ones left a file, finished or temporary.
  EXPECT_EQ(files_in(svc_.cfg.DOWNLOADS), std::vector<std::string>{"c (safe copy).docx"});
}

TEST_F(Driver, RedactFileForgetsTheDocumentOnEveryWayOut) {
  build_http(svc_);
  // Port 0 lets the system choose a free one. Binding happens before the thread starts, so the
  // number is already known when the first client is made.
  ASSERT_TRUE(svc_.http.bind_loopback(0));
  const int port = svc_.http.port();
  std::thread server([&] { svc_.http.listen_after_bind(); });
  const std::string text = "Mira Tollan wrote to Mira Tollan.\n";
  // The same text as the upload, normalized on the test's side, so that it reaches the same cache
  // entry as the request.
  const engine::Normalized doc = engine::normalize(platform::to_u32(text));

  struct Case { std::string name, save_dir; int status; };
  std::vector<Case> cases = {{"copy written", svc_.cfg.DOWNLOADS, 200}, {"refused", svc_.cfg.DOWNLOADS + "/missing", 422}};
  // A folder no one can create files in fails the write after the matcher ran.
  if (fs::is_directory("/proc")) cases.push_back({"write failed", "/proc", 500});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The document's flat form is cached while it is held ...
    const auto before = engine::flat_form(doc);
    // Two calls in a row give the same form, which shows that it is cached. The form built after
    // the request must compare unequal although the text is the same, so the comparison tells a
    // rebuilt form from a kept one.
    ASSERT_EQ(engine::flat_form(doc), before);
    e2e::Client client("127.0.0.1", port);
    // The items are sent along, so the request works although this test loads no model.
    auto res = client.Post("/redact_file", e2e::FormItems{{"items", kMiraItems, "", ""},
                                                                          {"save_dir", c.save_dir, "", ""},
                                                                          {"file", text, "a.md", ""}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    if (c.status != 200) {
      EXPECT_EQ(res->body.find(c.save_dir), std::string::npos) << res->body;  // no path in a refusal
    }
    // ... and gone once the request has ended, whichever way it ended.
    EXPECT_NE(engine::flat_form(doc), before);
  }
  // Makes the listening call return; without it the join below would wait forever.
  svc_.http.stop();
  server.join();
}

}  // namespace
}  // namespace sidecar
