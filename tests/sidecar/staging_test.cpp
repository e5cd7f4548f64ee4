#include "sidecar/staging.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "sidecar/http.h"
#include "temp_dir.h"

namespace sidecar::detail {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SafeName, Table) {
  struct Case { std::string name, want; };
  const std::string long_stem(200, 'a');
  const std::string ext17 = ".abcdefghijklmnop";  // 17 with the dot
  const Case cases[] = {
      {"../../etc/passwd", "passwd"},
      {"a:b\\c.pdf", "a_b_c.pdf"},
      {"", "document"},
      {".", "document"},
      {"..", "document"},
      {"/", "document"},
      {"dir/", "document"},
      {"  report.pdf \t", "report.pdf"},
      {std::string("nu\0l.txt", 8), "nul.txt"},
      {"\xC2\xA0" "café.md" "\xE3\x80\x80", "café.md"},  // Unicode blanks trimmed
      {long_stem + ".pdf", std::string(116, 'a') + ".pdf"},
      {long_stem + ext17, (long_stem + ext17).substr(0, 120)},
      {".bashrc", ".bashrc"},
      // Control and bidirectional formatting characters and raw bytes that
      // are not UTF-8 would make a name display as another one.
      {"inv\u202Efdp.exe", "invfdp.exe"},
      {"a\x01" "b\x7F" "\u200Fc\u2066d\u061C.md", "abcd.md"},
      {"tab\there\n.md", "tabhere.md"},
      {"raw\xFF\xC3.md", "raw.md"},
      // Overlong forms, surrogates and code points past U+10FFFF are not
      // UTF-8: "\xC0\xAF" is no "/", "\xE0\x80\xAE" no ".".
      {"a\xC0\xAF" "b\xED\xA0\x80" "c\xF4\x90\x80\x80" "d\xF7\xBF\xBF\xBF.md", "abcd.md"},
      {"\xE0\x80\xAEtxt", "txt"},
      {"\u202E", "document"},
      {"Отчёт 2024.md", "Отчёт 2024.md"},
      {"تقرير مالي.docx", "تقرير مالي.docx"},
      {"報告書.pdf", "報告書.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_name(c.name), c.want);
  }
}

TEST(SafeName, CutsByCodePointNotByte) {
  // 130 two-byte letters and ".pdf": 116 letters kept, none split.
  std::string stem;
  for (int i = 0; i < 130; ++i) stem += "\xC3\xA9";
  std::string want;
  for (int i = 0; i < 116; ++i) want += "\xC3\xA9";
  EXPECT_EQ(safe_name(stem + ".pdf"), want + ".pdf");
}

TEST(SafeName, LeavesRoomForTheLabelInA255ByteName) {
  // 130 three-byte letters: 120 characters would be 364 bytes, more than a
  // file name may hold; the name keeps whole letters and its extension.
  std::string stem;
  for (int i = 0; i < 130; ++i) stem += "\xE6\x96\x87";
  const std::string name = safe_name(stem + ".pdf");
  EXPECT_EQ(name.size(), 3u * 77 + 4);
  EXPECT_TRUE(name.ends_with(".pdf"));
  EXPECT_LE(name.size() + std::string(" (safe copy) (1000)").size(), 255u);
  std::string emoji;
  for (int i = 0; i < 130; ++i) emoji += "\xF0\x9F\x93\x84";
  EXPECT_EQ(safe_name(emoji + ".abcdefghijklmnopq").size(), 4u * 59);
}

TEST(SplitExt, Table) {
  struct Case { std::string name, stem, ext; };
  const Case cases[] = {
      {"a.tar.gz", "a.tar", ".gz"}, {".bashrc", ".bashrc", ""}, {"..a", "..a", ""},
      {"a.", "a", "."},             {"noext", "noext", ""},     {"x (redacted).md", "x (redacted)", ".md"},
      {"a\xC0\xAEb", "a\xC0\xAEb", ""},  // an overlong "." is no dot, and its bytes stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_ext(c.name), std::make_pair(c.stem, c.ext));
  }
}

TEST(NumberedName, Table) {
  EXPECT_EQ(numbered_name("x (redacted).md", 1), "x (redacted).md");
  EXPECT_EQ(numbered_name("x (redacted).md", 3), "x (redacted) (3).md");
  EXPECT_EQ(numbered_name("noext", 2), "noext (2)");
}

TEST(SaveDir, EmptyRequestGivesDownloadsAndTildeIsHome) {
  TempDir d;
  fs::create_directories(d / "home/Docs");
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (d / "home").c_str(), 1);

  EXPECT_EQ(save_dir("", d.path()), d.path());
  EXPECT_EQ(save_dir("~/Docs", "/nonexistent"), d / "home/Docs");
  EXPECT_EQ(save_dir("~", "/nonexistent"), d / "home");
  for (const std::string& bad : {std::string("/nonexistent/x"), d.write("file.txt")}) {
    try {
      save_dir(bad, d.path());
      ADD_FAILURE() << bad;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), 422);
      EXPECT_EQ(e.detail(), "save_dir is not a directory");
    }
  }
  // The default folder is made when missing; one that is a file is refused.
  EXPECT_EQ(save_dir("", d / "home/Downloads"), d / "home/Downloads");
  EXPECT_TRUE(fs::is_directory(d / "home/Downloads"));
  try {
    save_dir("", d.write("plain"));
    ADD_FAILURE();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 422);
  }
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
}

TEST(Staging, DestIsPrivateAndShredRemovesOnlyTheJobFolder) {
  TempDir d;
  const std::string staged = d / "cache/staged";
  // A wiped cache is never recreated on the way, with default permissions.
  EXPECT_THROW(staged_dest(staged, "job1", "a.md"), std::system_error);
  EXPECT_FALSE(fs::exists(d / "cache"));
  platform::make_dirs(staged, 0700);
  std::string dest = staged_dest(staged, "job1", "sub/Tax (redacted).pdf");
  EXPECT_EQ(dest, staged + "/job1/Tax (redacted).pdf");
  EXPECT_EQ(platform::file_mode(staged + "/job1"), 0700u);

  d.write("cache/staged/job1/Tax (redacted).pdf");
  staged_dest(staged, "job2", "b.md");
  shred_staged(staged, dest);
  EXPECT_FALSE(fs::exists(staged + "/job1"));
  EXPECT_TRUE(fs::exists(staged + "/job2"));

  // A path outside the staging area (a delivered copy, say) removes nothing.
  fs::create_directories(d / "Downloads");
  const std::string delivered = d.write("Downloads/Tax (redacted).pdf");
  shred_staged(staged, delivered);
  shred_staged(staged, staged + "/job2/../../x");
  shred_staged(staged, "");
  EXPECT_TRUE(fs::exists(delivered));
  EXPECT_TRUE(fs::exists(staged + "/job2"));
}

}  // namespace
}  // namespace sidecar::detail
