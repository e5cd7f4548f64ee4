// The docx-redact tool over real files, and (when LibreOffice is installed)
// a redacted copy of a realistic letter opened by a real word processor.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "docx_fixture.h"

namespace fs = std::filesystem;
using fixture::DocxFixture;
using fixture::para;
using fixture::rel;

namespace {

// Gives a test its own directory under /tmp and removes it with its contents when the object goes
// out of scope, so a failed ASSERT, which returns early, still cleans up. It owns that directory:
// a copy of the object would remove the same path a second time.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/docx_tool_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The stream is a temporary that is flushed and closed at the end of the statement, so the bytes
// are on disk before a test starts the tool on them.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so callers check for emptiness before
// they search the result.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  // popen captures standard output alone. What the command writes to standard error goes to the
  // test's own, unless the command redirects it.
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {-1, ""};
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // The pipe is read to its end first; pclose then waits for the shell and returns a wait status,
  // not an exit code.
  int status = pclose(f);
  // WEXITSTATUS has meaning only after a normal exit. A shell ended by a signal gives -1, the same
  // value as a failed popen, and so matches none of the statuses the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

const std::string kTool = std::string(SIDECAR_BIN_DIR) + "/docx-redact";

// A one-page letter with a header, a table, a footnote, a mailto link and a
// PAGE field in the footer, as a word processor would write it.
DocxFixture letter() {
  // The ids rH and rF must match the relationships declared further down; sectPr goes in as the
  // last element of the body, after the closing paragraph.
  const std::string sect =
      R"(<w:sectPr><w:headerReference w:type="default" r:id="rH"/><w:footerReference w:type="default" r:id="rF"/>)"
      R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>)";
  DocxFixture f;
  // The same values sit in several places: the e-mail address is link text, the mailto target and
  // footnote text, and the company name is in the body and the header. A redaction that covers the
  // main document part alone would leave some of them behind.
  f.body(para({"Tollan Holdings Pty Ltd"}) + para({"Dear client,"}) +
         R"(<w:p><w:r><w:t xml:space="preserve">Please reply to </w:t></w:r><w:hyperlink r:id="rM"><w:r><w:t>mira.tollan@example.com</w:t></w:r></w:hyperlink>)"
         R"(<w:r><w:t xml:space="preserve"> or call 0412 345 678.</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)"
         R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>)" +
         para({"Account"}) + R"(</w:tc><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>)" +
         para({"IBAN GB82 WEST 1234 5698 7654 32"}) + "</w:tc></w:tr></w:tbl>" + para({"Kind regards"}) + sect)
      .rels(rel("rH", "header", "header1.xml") + rel("rF", "footer", "footer1.xml") +
            rel("rN", "footnotes", "footnotes.xml") + rel("rM", "hyperlink", "mailto:mira.tollan@example.com", true))
      .part("word/header1.xml", fixture::word_part("w:hdr", para({"Tollan Holdings Pty Ltd - private"})))
      .part("word/footer1.xml",
            fixture::word_part("w:ftr", R"(<w:p><w:r><w:t xml:space="preserve">Page </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
                                        R"(<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>)"
                                        R"(<w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"))
      .part("word/footnotes.xml",
            fixture::word_part("w:footnotes",
                               R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
                               R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
                               R"(<w:footnote w:id="1"><w:p><w:r><w:t>Copy to mira.tollan@example.com</w:t></w:r></w:p></w:footnote>)"));
  // The header, footer and footnotes parts need their own content types; a reader of the package
  // identifies a part by these, not by its file name.
  f.overrides =
      R"(<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)"
      R"(<Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>)"
      R"(<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>)";
  return f;
}

}  // namespace

// Runs without --items, so the tool has to find the values itself. The JSON report on standard
// output is keyed by value under per_value, and two entries are checked there before the copy is
// read.
TEST(DocxTool, DeliversWithDeterministicProposals) {
  TempDir dir;
  write(dir.path / "in.docx", letter().bytes());
  auto [status, out] = run(kTool + " " + (dir.path / "in.docx").string() + " " + (dir.path / "out.docx").string());
  ASSERT_EQ(status, 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_TRUE(j["ok"].get<bool>());
  // The copy is delivered through the output path, so the report must not have an out_bytes key.
  EXPECT_FALSE(j.contains("out_bytes"));
  EXPECT_TRUE(j["per_value"].contains("mira.tollan@example.com")) << out;
  EXPECT_TRUE(j["per_value"].contains("Tollan Holdings Pty Ltd")) << out;
  const std::string copy = read(dir.path / "out.docx");
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(copy.find("mira.tollan"), std::string::npos);  // DEFLATEd, but check the raw bytes anyway
}

// Covers the runs that deliver nothing: status 2 when no item occurs in the document, 3 for
// unusable input and 3 for wrong arguments. The runs share one output path, so each absence check
// also relies on the earlier runs having written nothing there.
TEST(DocxTool, ExitStatusesAndNoCopyWhenNothingIsDelivered) {
  TempDir dir;
  write(dir.path / "in.docx", letter().bytes());
  write(dir.path / "none.json", R"([{"text": "Ivo Marsh", "type": "PERSON"}])");
  write(dir.path / "bad.docx", "not a zip at all");
  const std::string in = (dir.path / "in.docx").string(), out = (dir.path / "out.docx").string();

  // Ivo Marsh does not occur in the letter, so there is nothing to redact and the status is 2, not
  // 0 with an unchanged copy.
  auto [vacuous, j1] = run(kTool + " " + in + " " + out + " --items " + (dir.path / "none.json").string());
  EXPECT_EQ(vacuous, 2) << j1;
  EXPECT_FALSE(fs::exists(out));

  auto [bad, j2] = run(kTool + " " + (dir.path / "bad.docx").string() + " " + out + " 2>/dev/null");
  EXPECT_EQ(bad, 3);
  EXPECT_FALSE(fs::exists(out));

  // The output path is left out here, which is a usage error.
  auto [usage, j3] = run(kTool + " " + in + " 2>/dev/null");
  EXPECT_EQ(usage, 3);
}

TEST(DocxTool, RedactedCopyOpensInLibreOffice) {
  if (std::system("command -v soffice >/dev/null 2>&1 && command -v pdftotext >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "soffice or pdftotext is not installed";
  TempDir dir;
  write(dir.path / "in.docx", letter().bytes());
  const std::string out = (dir.path / "out.docx").string();
  auto [status, json] = run(kTool + " " + (dir.path / "in.docx").string() + " " + out);
  ASSERT_EQ(status, 0) << json;
  // HOME points into the temporary directory so that soffice keeps its profile there and not in
  // the user's own, and timeout ends a hanging conversion after 180 seconds. Because of the final
  // echo the shell's status is that of echo; soffice's status ends up in log, and the existence of
  // out.pdf decides the test.
  auto [conv, log] = run("cd " + dir.path.string() + " && HOME=" + dir.path.string() +
                         " timeout 180 soffice --headless --convert-to pdf out.docx >/dev/null 2>&1; echo $?");
  ASSERT_TRUE(fs::exists(dir.path / "out.pdf")) << log;
  // The dash makes pdftotext write to standard output, where run() picks it up.
  auto [pt, text] = run("pdftotext " + (dir.path / "out.pdf").string() + " -");
  ASSERT_EQ(pt, 0);
  // The placeholders must show on the converted page. Without this check an empty PDF would pass
  // the absence checks below.
  EXPECT_NE(text.find("[EMAIL]"), std::string::npos) << text;
  EXPECT_NE(text.find("[ORGANIZATION]"), std::string::npos) << text;
  // Fragments are searched for, not whole values, so a value cut only in part is caught too: GB82
  // is just the first group of the IBAN.
  for (const char* gone : {"mira", "Tollan", "0412", "GB82"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
}
