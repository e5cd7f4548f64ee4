// `sidecar redact` against the real binary: every option, folders of mixed
// files in both modes, names already taken, failures among good files, the
// review listing, JSON lines, standard input, Ctrl-C in the middle of a
// scanned PDF, and copies equal to what POST /redact_file delivers.
// Copies are read back with unzip's library and pdftotext.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "docx_fixture.h"
#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/subprocess.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

// Values the identifier nets always find, whatever the model.
const std::string kPhone = "0412 345 678";
const std::string kEmail = "mira.tollan@example.com";
// Holds both values plus "Kind regards", a line with nothing to hide. Tests look for that line to
// tell a properly redacted copy from an empty one.
const std::string kLetter = "Dear Ms Tollan,\nPlease call " + kPhone + " or write to " + kEmail + ".\nKind regards\n";

// Reads the whole file as bytes. A path that cannot be opened gives an empty string and no error,
// so a check that a value is absent needs a second check that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Creates missing parent folders, so tests can name nested paths directly. The stream is a
// temporary that closes at the end of its statement, so the bytes are on disk before any command
// starts.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every file under `dir`, relative, sorted, one per line.
std::string tree(const fs::path& dir) {
  std::vector<std::string> names;
  // Throws if `dir` does not exist, so test for it first where a folder may never have been made.
  // Folders themselves are not listed: an empty result means no files, though empty folders may
  // remain.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) names.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no fixed order; sorting lets tests compare the whole listing with one
  // literal string.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

// Puts the text in a single run of a single paragraph. It goes into the XML as it stands, so it
// must not contain characters such as & or <.
std::string docx_bytes(const std::string& text) {
  return fixture::DocxFixture{}.body("<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>").bytes();
}

// The text of a copy, read with a tool that is not ours where one exists.
std::string text_of(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".pdf") return platform::run_process({"pdftotext", "-layout", p.string(), "-"}).out;
  // Prints the raw XML of the main document part, tags included, so a search also covers values
  // left in markup.
  if (ext == ".docx") return platform::run_process({"unzip", "-p", p.string(), "word/document.xml"}).out;
  return read_file(p);
}

// Builds one page with a real text layer. PDF measures y upwards from the bottom, so each line is
// placed 20 points lower: two lines land at y 700 and 680.
std::string pdf_bytes(const std::vector<std::string>& lines) {
  fixtures::PageSpec page;
  double y = 700;
  for (const std::string& l : lines) {
    page.content += fixtures::text_op(72, y, 12, l);
    y -= 20;
  }
  return fixtures::build_pdf({.pages = {page}});
}

// A scanned page: a picture of text, no text layer.
std::string scanned_pdf(int pages) {
  // The picture fills a page of 612 x 396 points, which is 8.5 x 5.5 inches, so 1275 x 825 pixels
  // comes to 150 per inch. Change the picture and the page together to keep that resolution.
  platform::RgbImage image(1275, 825);
  const platform::TrueTypeFont font = platform::TrueTypeFont::fallback(40);
  platform::draw_text(image, 90, 120, "Payment received from Mira Tollan today", font, {0, 0, 0});
  platform::draw_text(image, 90, 260, "call 0412 345 678 for the trust fund", font, {0, 0, 0});
  platform::draw_text(image, 90, 400, "with thanks from the whole office team", font, {0, 0, 0});
  fixtures::PageSpec p;
  p.media = {0, 0, 612, 396};
  // The page looks up /Im1 as object 100, so the image object handed to build_pdf has to carry
  // that number.
  p.resources_extra = "/XObject << /Im1 100 0 R >>";
  // PDF draws an image into a unit square; the cm matrix stretches that square over the full page.
  p.content = "q 612 0 0 396 0 0 cm /Im1 Do Q\n";
  // Every page is a copy of the same spec and points at one shared image, so more pages mean more
  // OCR work without more pictures in the file.
  return fixtures::build_pdf({.pages = std::vector<fixtures::PageSpec>(static_cast<std::size_t>(pages), p),
                              .objects = {fixtures::image_object(image)}});
}

// The result of one finished run. The streams are kept apart because copies, listings and JSON go
// to standard output, while progress, errors and the closing summary go to standard error.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Each test gets its own fixture object and so its own folder. tmp/ and home/ start empty, which
// lets a test find leftovers simply by listing them.
class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    fs::create_directories(dir_.path("tmp"));
    fs::create_directories(dir_.path("home"));
  }

  fs::path path(const std::string& name = "") const { return dir_.path(name); }

  // sidecar redact ARGS with this test's own TMPDIR and HOME.
  CliRun cli(std::vector<std::string> args, const std::string& input = "",
          std::vector<std::pair<std::string, std::string>> env = {}) const {
    // The binary and subcommand go in front, so callers pass just what follows `sidecar redact`.
    args.insert(args.begin(), {sidecar_binary(), "redact"});
    // Scratch files land under the test's own folder, where tree(path("tmp")) can show whether any
    // were left.
    env.push_back({"TMPDIR", path("tmp").string()});
    env.push_back({"HOME", path("home").string()});
    platform::ProcessResult r = platform::run_process(args, input, {.env = env, .timeout = std::chrono::seconds(240)});
    return {r.exit_code, r.out, r.err};
  }

  // A folder of mixed files: text, Markdown, .docx, a digital PDF, a file in
  // a sub-folder and a picture.
  void mixed_folder(const fs::path& in) const {
    // The counts expected by the tests rest on this set: five readable files and one picture. Each
    // readable file holds the phone number, the email address or both, so a copy with either one
    // is a failure. Adding a file here means updating those counts and listings.
    write_file(in / "letter.md", kLetter);
    write_file(in / "notes.txt", "Phone " + kPhone + " after five.\n");
    write_file(in / "memo.docx", docx_bytes("Send the papers to " + kEmail + " today."));
    write_file(in / "statement.pdf", pdf_bytes({"Statement for account holder", "Contact " + kEmail + " with queries"}));
    // Reached only with -r, which is how the tests tell a recursive run from a plain one.
    write_file(in / "sub/older.md", "Older note: ring " + kPhone + ".\n");
    write_file(in / "photo.jpg", "\xFF\xD8\xFF\xE0 not really a picture");
  }

  fixtures::TempDir dir_;
};

TEST_F(CliTest, HelpVersionAndUsageErrors) {
  CliRun help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  // "130" is the exit status after Ctrl-C, so the help must document it along with the options.
  for (const char* s : {"--mode", "--out", "--skip", "--items", "--add", "--keep", "--gate", "--jobs", "--list",
                        "--json", "--quiet", "-r", "Examples:", "Exit status:", "130"})
    EXPECT_THAT(help.out, HasSubstr(s));
  CliRun version = cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, HasSubstr("sidecar "));

  // A good input file, so that each case below fails because of its arguments and not because of
  // the file.
  write_file(path("a.md"), kLetter);
  write_file(path("bad.json"), "{not json");
  write_file(path("obj.json"), R"({"text": "x"})");
  const std::string a = path("a.md").string();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each case pairs arguments with a piece of the message they must cause. The last one gives
  // "Kestrel" to --add and "kestrel" to --keep: the clash must be found although the case differs.
  const std::vector<Case> cases = {
      {{}, "PATH is required"},
      {{"--mode", "black", a}, "--mode"},
      {{"--jobs", "0", a}, "--jobs"},
      {{"--frobnicate", a}, "frobnicate"},
      {{"-", a}, "standard input"},
      {{"--items", path("bad.json").string(), a}, "items is not valid JSON"},
      {{"--items", path("obj.json").string(), a}, "items must be a list of {text, type}"},
      {{"--items", path("missing.json").string(), a}, "cannot read"},
      {{"--skip", std::string(41, 'X'), a}, "skip_types must be a short list of type names"},
      {{"--add", "Kestrel", "--keep", "kestrel", a}, "also given to --add"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    CliRun r = cli(c.args);
    // Usage errors have status 1 to themselves; the tests below expect 2 for a withheld copy, 3
    // for failed files and 130 for an interrupt.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
  }
  // Nothing was run, so nothing was written.
  EXPECT_EQ(tree(path()), "a.md\nbad.json\nobj.json\n");
}

TEST_F(CliTest, AMixedFolderInBothModesWithFourJobs) {
  mixed_folder(path("in"));
  for (const std::string mode : {"tag", "pseudo"}) {
    SCOPED_TRACE(mode);
    // The mode decides the label in the copy's name: letter.md becomes "letter (redacted).md" for
    // tag and "letter (safe copy).md" for pseudo.
    const std::string label = mode == "tag" ? "redacted" : "safe copy";
    const fs::path out = path("out-" + mode);
    // The copies go outside the input folder, so the second mode starts from the same six files as
    // the first.
    CliRun r = cli({"-r", "--jobs", "4", "--mode", mode, "--out", out.string(), path("in").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The sub-folder is mirrored under the output folder, and the skipped picture leaves nothing
    // there.
    EXPECT_EQ(tree(out), "letter (" + label + ").md\nmemo (" + label + ").docx\nnotes (" + label +
                             ").txt\nstatement (" + label + ").pdf\nsub/older (" + label + ").md\n");
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_directory()) continue;
      SCOPED_TRACE(e.path().string());
      const std::string text = text_of(e.path());
      EXPECT_THAT(text, Not(HasSubstr(kPhone)));
      EXPECT_THAT(text, Not(HasSubstr(kEmail)));
    }
    // Guards against a copy that passes the checks above only because it is empty.
    EXPECT_THAT(text_of(out / ("letter (" + label + ").md")), HasSubstr("Kind regards"));
    // Plain lines when standard error is not a terminal: one per file.
    EXPECT_THAT(r.err, HasSubstr("skipped  " + (path("in") / "photo.jpg").string() + "  not a kind sidecar reads"));
    EXPECT_THAT(r.err, HasSubstr("delivered  " + (path("in") / "memo.docx").string() + " -> "));
    EXPECT_THAT(r.err, HasSubstr("5 delivered, 0 withheld, 0 failed, 1 skipped"));
    EXPECT_THAT(r.err, HasSubstr("Values hidden: "));
  }
  // The inputs are untouched, and no scratch directory is left.
  EXPECT_EQ(read_file(path("in/letter.md")), kLetter);
  EXPECT_EQ(tree(path("tmp")), "");

  // Without -r a folder's own files only; earlier copies beside them are skipped.
  CliRun beside = cli({path("in").string()});
  // With no --out the copies are written beside their inputs, so in/ now holds originals and
  // copies together.
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(fs::exists(path("in/letter (redacted).md")));
  EXPECT_FALSE(fs::exists(path("in/sub/older (redacted).md")));
  // Looks at the same folder again, now with copies in it; --list keeps this second look from
  // writing more.
  CliRun again = cli({"--list", path("in").string()});
  EXPECT_THAT(again.err, HasSubstr("letter (redacted).md  already a redacted copy"));
}

TEST_F(CliTest, TakenNamesGetANumberAndNothingIsReplaced) {
  write_file(path("in/letter.md"), kLetter);
  write_file(path("out/letter (redacted).md"), "mine");
  write_file(path("out/letter (redacted) (2).md"), "mine too");
  // The plain name and "(2)" are both taken, so the first free name is "(3)". The run still
  // succeeds: a taken name is not an error.
  CliRun r = cli({"--out", path("out").string(), path("in/letter.md").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("out/letter (redacted).md")), "mine");
  EXPECT_EQ(read_file(path("out/letter (redacted) (2).md")), "mine too");
  EXPECT_THAT(read_file(path("out/letter (redacted) (3).md")), Not(HasSubstr(kPhone)));
  EXPECT_THAT(r.err, HasSubstr("-> " + path("out/letter (redacted) (3).md").string()));
}

TEST_F(CliTest, FailuresAmongGoodFilesAreNamedCountedAndExitThree) {
  write_file(path("in/a.md"), kLetter);
  write_file(path("in/b.docx"), docx_bytes("Mail " + kEmail));
  write_file(path("in/damaged.pdf"), "%PDF-1.7\n1 0 obj << /Type /Catalog >> garbage, no trailer");
  // Word keeps a password-protected document in an OLE compound file.
  write_file(path("in/locked.docx"), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'));
  write_file(path("in/photo.jpg"), "\xFF\xD8\xFF\xE0");
  // One byte over the limit of a text file (sparse: refused before it is read).
  write_file(path("in/huge.txt"), "");
  // 33554432 is 32 x 1024 x 1024, so the file is 33554433 bytes long.
  fs::resize_file(path("in/huge.txt"), 33554432 + 1);
  // The files are named one by one instead of through their folder. That matters for photo.jpg:
  // found in a folder it is skipped, but asked for by name it counts as failed, hence "4 failed, 0
  // skipped" below.
  std::vector<std::string> args = {"--json", "--out", path("out").string()};
  for (const char* f : {"a.md", "b.docx", "damaged.pdf", "locked.docx", "photo.jpg", "huge.txt"})
    args.push_back(path("in") / f);
  CliRun r = cli(args);
  // One failed file is enough for status 3, even though two others were delivered.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.err, HasSubstr("2 delivered, 0 withheld, 4 failed, 0 skipped"));
  EXPECT_THAT(r.err, HasSubstr("huge.txt  This file is over 32 MB \u2014 larger than Quorvane can handle right now."));
  EXPECT_THAT(r.err, HasSubstr("damaged.pdf  PDF redaction failed: "));
  EXPECT_THAT(r.err, HasSubstr("locked.docx  DOCX redaction failed: the document is password-protected"));
  EXPECT_THAT(r.err, HasSubstr("photo.jpg  Quorvane can read PDF, Word (.docx), Markdown and plain-text files."));
  EXPECT_EQ(tree(path("out")), "a (redacted).md\nb (redacted).docx\n");
  int failed = 0;
  std::istringstream lines(r.out);
  // With --json, standard output holds one object per line, failed files included, so each line is
  // parsed by itself.
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);
    if (j["status"] == "failed") {
      ++failed;
      EXPECT_TRUE(j["output"].is_null());
      EXPECT_EQ(j["errors"].size(), 1u) << line;
    }
  }
  // damaged.pdf, locked.docx, photo.jpg and huge.txt.
  EXPECT_EQ(failed, 4);
}

TEST_F(CliTest, AWithheldCopyNamesItsLeakAndExitsTwo) {
  // A stand-in tesseract that reads the name in every page's pixels but never
  // as words it could box: the leak gate fails and no cover round helps.
  const fs::path bin = path("bin");
  // The script drains its input so the caller can finish writing, then chooses by its last
  // argument: "tsv" prints a header with no word rows, "pdf" fails, and anything else prints the
  // name as plain text.
  write_file(bin / "tesseract",
             "#!/bin/sh\ncat >/dev/null\nfor a; do last=$a; done\ncase \"$last\" in\n"
             "  tsv) printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight"
             "\\tconf\\ttext\\n' ;;\n  pdf) exit 1 ;;\n  *) echo 'Mira Tollan' ;;\nesac\n");
  // The script can only be run as a program once it has the execute bit.
  fs::permissions(bin / "tesseract", fs::perms::owner_all);
  write_file(path("in/letter.pdf"), pdf_bytes({"Letter for Mira Tollan", "about the fund"}));
  write_file(path("in/a.md"), kLetter);
  write_file(path("items.json"), R"([{"text": "Mira Tollan", "type": "PERSON"}, {"text": ")" + kPhone +
                                     R"(", "type": "PHONE"}])");
  CliRun r = cli({"--gate", "--items", path("items.json").string(), "--out", path("out").string(),
               path("in/letter.pdf").string(), path("in/a.md").string()},
              "", {{"PATH", bin.string() + ":" + ::getenv("PATH")}});
  // The withheld file decides the status although a.md was delivered.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("withheld  " + path("in/letter.pdf").string() +
                               "  leak gate failed \u2014 output withheld: 'Mira Tollan' (PERSON)"));
  EXPECT_THAT(r.err, HasSubstr("1 delivered, 1 withheld, 0 failed"));
  EXPECT_EQ(tree(path("out")), "a (redacted).md\n");
  // The refused copy must not survive as a scratch file either.
  EXPECT_EQ(tree(path("tmp")), "");
}

TEST_F(CliTest, ListWritesNothingAndJsonLinesParse) {
  mixed_folder(path("in"));
  // A snapshot of the whole test folder, tmp/ and home/ included, so a file written anywhere in it
  // would show.
  const std::string before = tree(path());
  CliRun list = cli({"--list", "-r", "--jobs", "3", path("in").string()});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(tree(path()), before);
  EXPECT_THAT(list.out, HasSubstr((path("in") / "letter.md").string() + "\n"));
  EXPECT_THAT(list.out, HasSubstr("\t" + kEmail + "\n"));
  EXPECT_THAT(list.err, HasSubstr("5 listed, 0 failed, 1 skipped"));

  CliRun js = cli({"--list", "--json", "-r", path("in").string()});
  EXPECT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(tree(path()), before);
  std::map<std::string, json> by_input;
  std::istringstream lines(js.out);
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);  // throws, and fails the test, on a line that is not JSON
    for (const char* k : {"input", "output", "kind", "status", "values", "gate", "seconds", "errors"})
      EXPECT_TRUE(j.contains(k)) << k << " in " << line;
    // Keyed by bare file name, which works because all six names differ, even the one in sub/.
    by_input[fs::path(j["input"].get<std::string>()).filename().string()] = j;
  }
  // Five listed files and the skipped picture, which gets a line too. This is asserted first
  // because looking up a missing name in the map would quietly add an empty entry.
  ASSERT_EQ(by_input.size(), 6u) << js.out;
  EXPECT_EQ(by_input["photo.jpg"]["status"], "skipped");
  const json& pdf = by_input["statement.pdf"];
  EXPECT_EQ(pdf["kind"], "pdf");
  EXPECT_EQ(pdf["status"], "listed");
  // The gate's result is reported here although --gate was not given.
  EXPECT_TRUE(pdf["gate"]["ok"].get<bool>());
  bool email = false;
  // Searches all the values, so the test does not depend on their order.
  for (const json& v : pdf["values"]) email = email || (v["value"] == kEmail && v["count"].get<int>() >= 1);
  EXPECT_TRUE(email) << pdf.dump();
}

TEST_F(CliTest, StandardInputToStandardOutput) {
  // With "-" the copy itself is the standard output, so it must contain the text and its final
  // line break.
  CliRun r = cli({"-"}, kLetter);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Kind regards\n"));
  EXPECT_THAT(r.out, Not(HasSubstr(kPhone)));
  EXPECT_THAT(r.out, Not(HasSubstr(kEmail)));
  EXPECT_EQ(tree(path()), "");  // home/ and tmp/ stay empty

  CliRun quiet = cli({"--quiet", "--mode", "pseudo", "-"}, kLetter);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_THAT(quiet.out, Not(HasSubstr(kEmail)));
  // The same letter in the other mode must come out differently, which shows that --mode also
  // applies to standard input.
  EXPECT_NE(quiet.out, r.out);
}

TEST_F(CliTest, SkipItemsAddAndKeepChangeWhatIsHidden) {
  const std::string text = "We spoke about the kestrel plan: call " + kPhone + " or mail " + kEmail + ".\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> shown, hidden;
  };
  // The second item has no type; its replacement is expected to read [OTHER].
  write_file(path("items.json"), R"([{"text": "kestrel", "type": "PROJECT"}, {"text": ")" + kPhone + R"("}])");
  // With --items only the listed values are hidden, so the email address stays. With --add
  // detection still runs, so the phone number and address go as well. "kestrel:project" gives
  // [PROJECT]; a bare "kestrel" gives [OTHER].
  const std::vector<Case> cases = {
      {"skip", {"--skip", "EMAIL_ADDRESS,EMAIL"}, {kEmail}, {kPhone}},
      {"items", {"--items", path("items.json").string()}, {kEmail, "the [PROJECT] plan", "[OTHER]"}, {kPhone, "kestrel"}},
      {"add", {"--add", "kestrel:project"}, {"the [PROJECT] plan"}, {"kestrel", kPhone, kEmail}},
      {"add and keep", {"--add", "kestrel", "--keep", kEmail}, {kEmail, "the [OTHER] plan"}, {kPhone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("-");
    CliRun r = cli(args, text);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& s : c.shown) EXPECT_THAT(r.out, HasSubstr(s));
    for (const std::string& s : c.hidden) EXPECT_THAT(r.out, Not(HasSubstr(s)));
  }
}

TEST_F(CliTest, CtrlCInTheMiddleOfAScannedPdfLeavesNothingBehind) {
  // Twelve pages of OCR in each file keep the run busy long enough for the signal to arrive in the
  // middle.
  write_file(path("in/scan1.pdf"), scanned_pdf(12));
  write_file(path("in/scan2.pdf"), scanned_pdf(12));
  const std::string tmp = path("tmp").string();
  // One job runs the PDFs in this process, four in child processes.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    // Forked by hand because the test needs the process id to send the signal while the command is
    // running.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child only sets TMPDIR and becomes the command. If exec fails, _exit ends it without
    // running the test program's own exit handlers.
    if (pid == 0) {
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ::execl(sidecar_binary().c_str(), "sidecar", "redact", "--quiet", "--jobs", jobs, "--out", path("out").c_str(),
              path("in").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The run is under way once a scratch directory exists.
    const bool started = eventually([&] { return !tree(path("tmp")).empty(); }, std::chrono::seconds(60));
    // Gives the run time to get past its setup and into the pages.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked only after the child has been signalled and waited for, so a failure here leaves no
    // process behind.
    ASSERT_TRUE(started);
    // The command must catch the signal, clean up and exit by itself; dying from the signal would
    // make WIFEXITED false. 130 is 128 plus 2, the number of SIGINT.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // Also needed by the next round: a leftover file would make its wait for a scratch directory
    // end too early.
    EXPECT_EQ(tree(path("tmp")), "");
    // The output folder may never have been created, and tree() throws on a missing one, so
    // existence is checked first.
    EXPECT_TRUE(!fs::exists(path("out")) || tree(path("out")).empty()) << tree(path("out"));
  }
}

TEST_F(CliTest, OnATerminalEachRunningFileShowsItsStageAndTheBarItsTime) {
  write_file(path("in/scan.pdf"), scanned_pdf(3));
  write_file(path("in/a.md"), kLetter);
  // script(1) gives the command a terminal and records what it drew; the PDF
  // runs in a child process, whose stages come back to the live line.
  const std::string cmd = "TMPDIR=" + path("tmp").string() + " '" + sidecar_binary() + "' redact --jobs 2 --out '" +
                          path("out").string() + "' '" + path("in").string() + "'";
  // -e makes script return the command's own exit status, which the next check relies on; -q
  // leaves out script's own messages, and /dev/null takes the recording.
  const platform::ProcessResult r =
      platform::run_process({"script", "-qec", cmd, "/dev/null"}, "", {.timeout = std::chrono::seconds(240)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("scan.pdf  OCR page "));
  // The last digit is left open, so any time such as 0:03 matches.
  EXPECT_THAT(r.out, HasSubstr("/2 files  0:0"));
  EXPECT_THAT(r.out, HasSubstr(" elapsed"));
  EXPECT_THAT(r.out, HasSubstr("\x1b[2K"));  // lines redrawn in place
  // A terminal merges both output streams, so the summary is found in r.out here, not in r.err.
  EXPECT_THAT(r.out, HasSubstr("2 delivered, 0 withheld, 0 failed, 0 skipped"));
  EXPECT_EQ(tree(path("out")), "a (redacted).md\nscan (redacted).pdf\n");
}

// The copies of `sidecar redact` equal what POST /redact_file delivers for the
// same file and settings: byte for byte for text and .docx; for PDF (whose
// file carries its own identifiers) the text that pdftotext reads.
TEST_F(CliTest, CopiesEqualThoseOfTheService) {
  write_file(path("in/letter.md"), kLetter);
  write_file(path("in/memo.docx"), docx_bytes("Mira Tollan, " + kEmail + ", phone " + kPhone));
  write_file(path("in/statement.pdf"), pdf_bytes({"Statement for Mira Tollan", "Contact " + kEmail, "Phone " + kPhone}));
  SidecarProcess svc;
  // The service must have its model loaded before the first post, or its detection could not be
  // compared with the command's.
  ASSERT_TRUE(svc.wait_model_ready());
  for (const std::string mode : {"tag", "pseudo"}) {
    const fs::path cli_out = path("cli-" + mode), svc_out = path("svc-" + mode);
    // The service is given a folder that already exists, while the command creates its own --out
    // folder.
    fs::create_directories(svc_out);
    CliRun r = cli({"--mode", mode, "--out", cli_out.string(), path("in").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"letter.md", "memo.docx", "statement.pdf"}) {
      SCOPED_TRACE(mode + " " + name);
      // Each entry is field name, content, file name and content type; plain fields leave the last
      // two empty.
      FormItems form = {{"mode", mode, "", ""},
                                              {"save_dir", svc_out.string(), "", ""},
                                              {"file", read_file(path("in") / name), name, "application/octet-stream"}};
      auto res = svc.client().Post("/redact_file", form);
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200) << res->body;
      const fs::path saved = json::parse(res->body)["saved_path"].get<std::string>();
      // The command's copy is looked up by the name the service chose, so both must name copies
      // alike. In pseudo mode equal contents also mean that two separate processes picked the same
      // replacements.
      const fs::path mine = cli_out / saved.filename();
      ASSERT_TRUE(fs::exists(mine)) << tree(cli_out);
      if (saved.extension() == ".pdf")
        EXPECT_EQ(text_of(mine), text_of(saved));
      else
        EXPECT_EQ(read_file(mine), read_file(saved));
    }
  }
}

}  // namespace
}  // namespace sidecar::e2e
