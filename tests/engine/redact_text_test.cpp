// The redact-text tool over a small hand-written document: its summary, its
// per-value lines, the dry-run ending and the two files it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The status stays -1 when popen fails or the command doesn't exit normally, so it can't match the
// 0, 1 or 2 that the tests expect.
struct Result {
  int status = -1;
  std::string out;
};

// The string goes through the shell, so callers must quote their paths. Only stdout is captured,
// since stderr is sent to /dev/null. Reading to end of file before pclose lets the tool finish
// writing first.
Result run(const std::string& args) {
  Result r;
  const std::string cmd = std::string(SIDECAR_BIN_DIR) + "/redact-text " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A file that can't be opened yields an empty string, so a missing output shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RedactText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address keeps directories apart for fixtures alive at the same time in one
    // process.
    dir_ = fs::temp_directory_path() /
           ("redact_text_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir_);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool starts. The phone number is spaced here but not in the proposals, and the second line
    // has a surname alone.
    std::ofstream(dir_ / "doc.md") << "Client: Mira Tollan | ph 0412 345 678\n"
                                      "Dear Tollan, your fee is $12.50.\n"
                                      "Zoë Ødegård, O'Brien\n";
    std::ofstream(dir_ / "method_g_doc.raw.json")
        << R"([{"items": [{"text": "Mira Tollan", "type": "PERSON"},
                          {"text": "0412345678", "type": "PHONE_NUMBER"},
                          {"text": "$12.50", "type": "PII"},
                          {"text": "Zoë Ødegård", "type": "PERSON"},
                          {"text": "O'Brien", "type": "COUNTRY"}]},
              {"note": "a record without items"}])";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The extra text is appended directly after the closing quote, so it must begin with a space, as
  // " --dry-run" does.
  std::string args(const std::string& extra) const {
    return "'" + (dir_ / "method_g_doc.raw.json").string() + "' --doc '" +
           (dir_ / "doc.md").string() + "'" + extra;
  }
  fs::path dir_;
};

// The four spans include "Tollan", which is never proposed by itself but is part of "Mira Tollan".
// Values run from longest to shortest in characters: 11, 11, 10, 6. Counted in UTF-8 bytes, "Zoë
// Ødegård" would be 14 and come first.
constexpr const char* kReport =
    "redacted 4 spans across 4 distinct values (lines 3==3 ✓)\n"
    "dropped 2 proposed values (money/noise/not-in-source)\n"
    "  [PERSON          ] x1  'Mira Tollan'\n"
    "  [PERSON          ] x1  'Zoë Ødegård'\n"
    "  [PHONE_NUMBER    ] x1  '0412345678'\n"
    "  [PERSON          ] x1  'Tollan'\n";

TEST_F(RedactText, DryRunPrintsTheReportAndWritesNothing) {
  Result r = run(args(" --dry-run"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kReport) + "\n(dry-run: no files written)\n");
  EXPECT_FALSE(fs::exists(dir_ / "doc.redacted.md"));
}

TEST_F(RedactText, WritesTheTextAndTheRecordBesideTheProposals) {
  Result r = run(args(""));
  EXPECT_EQ(r.status, 0);
  const fs::path md = dir_ / "doc.redacted.md", js = dir_ / "doc.redactions.json";
  EXPECT_EQ(r.out, std::string(kReport) + "\nwrote -> " + md.string() + "\nwrote -> " +
                       js.string() + "\n");
  EXPECT_EQ(slurp(md),
            "Client: [PERSON] | ph [PHONE_NUMBER]\n"
            "Dear [PERSON], your fee is $12.50.\n"
            "[PERSON], O'Brien\n");
  // The comparison is exact, so key order, indentation and the absence of a final newline all
  // matter.
  EXPECT_EQ(slurp(js), R"js({
  "redacted": {
    "Mira Tollan": {
      "type": "PERSON",
      "count": 1
    },
    "Zoë Ødegård": {
      "type": "PERSON",
      "count": 1
    },
    "0412345678": {
      "type": "PHONE_NUMBER",
      "count": 1
    },
    "Tollan": {
      "type": "PERSON",
      "count": 1
    }
  },
  "dropped": [
    "$12.50",
    "\"O'Brien\" (COUNTRY)"
  ]
})js");
}

// Unknown options give 2, while a missing file or an item without "text" gives 1.
TEST_F(RedactText, UsageAndFailures) {
  Result none = run("");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "usage: redact-text PROPOSALS.json [--dry-run] [--doc DOCUMENT]\n");
  EXPECT_EQ(run("--bogus").status, 2);
  EXPECT_EQ(run("'" + (dir_ / "missing.json").string() + "' --dry-run").status, 1);
  std::ofstream(dir_ / "bad.json") << R"([{"items": [{"type": "PERSON"}]}])";
  EXPECT_EQ(run("'" + (dir_ / "bad.json").string() + "' --dry-run").status, 1);
}

// Only fragments are matched, so the sample's values and counts can change without breaking this
// test.
TEST(RedactTextSample, TheShippedSampleRedactsCleanly) {
  Result r = run(std::string("'") + SIDECAR_SOURCE_DIR + "/samples/statement.raw.json' --dry-run");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" ✓)\n"), std::string::npos);
  EXPECT_NE(r.out.find("(dry-run: no files written)"), std::string::npos);
}

}  // namespace
