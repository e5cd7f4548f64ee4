// The README's "First run" section, command by command, as a new user runs
// it: the commands are read from README.md itself, with only the program
// folder, /tmp and the port swapped for this test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/fs.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// The indented command blocks of the README section `title`, in order.
std::string commands_of(const std::string& readme, const std::string& title) {
  std::istringstream in(readme.substr(readme.find("## " + title + "\n")));
  std::string line, out;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) break;
    if (line.rfind("    ", 0) == 0) out += line.substr(4) + "\n";
  }
  return out;
}

TEST(FirstRun, EveryCommandOfTheReadmeWorks) {
  const std::string commands = commands_of(slurp(std::string(SIDECAR_SOURCE_DIR) + "/README.md"), "First run");
  ASSERT_NE(commands.find("/health"), std::string::npos) << commands;

  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "first_run_");
  fs::create_directories(root + "/home");
  std::string script = commands;
  // /tmp first: the program folder may itself lie under /tmp.
  replace_all(script, "/tmp/", root + "/");
  replace_all(script, "./build/bin/", std::string(SIDECAR_BIN_DIR) + "/");
  replace_all(script, " samples/", " " + std::string(SIDECAR_SOURCE_DIR) + "/samples/");
  const std::string port = std::to_string(free_port());
  replace_all(script, "8756", port);
  // A service left behind by a failing step is stopped with the script.
  std::ofstream(root + "/first_run.sh") << "set -e\ntrap 'kill $SIDECAR_PID 2>/dev/null || true' EXIT TERM\n" << script;

  // A new account: nothing but a home folder, and no model settings.
  const std::string run = "cd " + root + " && env -i PATH=\"" + std::string(std::getenv("PATH")) + "\" HOME=" + root +
                          "/home TMPDIR=" + root + " SIDECAR_PORT=" + port + " timeout 120 sh first_run.sh > out.txt 2> err.txt";
  const int status = std::system(run.c_str());
  const std::string out = slurp(root + "/out.txt");
  ASSERT_EQ(status, 0) << out << slurp(root + "/err.txt");

  EXPECT_NE(out.find(R"({"ok":true,"model_ready":true,"model_error":null})"), std::string::npos) << out;
  // The text and the file come back without the phone number, and the copy
  // lands in the new account's download folder, made for it.
  EXPECT_NE(out.find(R"({"kind":"text","redacted":"Call )"), std::string::npos) << out;
  const std::string copy = root + "/home/Downloads/notes (redacted).md";
  EXPECT_NE(out.find("\"saved_path\":\"" + copy + "\""), std::string::npos) << out;
  EXPECT_EQ(out.find("on 0412 345 678"), std::string::npos) << out;  // the values list names it
  // The file's redacted text (the values list may name a value that runs on
  // over its label, "Phone 0412 345 678").
  EXPECT_EQ(out.find("\\nPhone 0412 345 678"), std::string::npos) << out;
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(slurp(copy).find("0412 345 678"), std::string::npos);
  EXPECT_NE(slurp(copy).find("Tax return of "), std::string::npos);

  // sidecar redact: the letter, the .docx and the PDF, each with its copy in
  // the folder asked for and none beside the samples; the listing names the
  // PDF's values; text through a pipe comes back without its number.
  for (const char* ext : {".txt", ".docx", ".pdf"}) {
    SCOPED_TRACE(ext);
    EXPECT_TRUE(fs::exists(root + "/safe/letter (redacted)" + ext));
    EXPECT_FALSE(fs::exists(std::string(SIDECAR_SOURCE_DIR) + "/samples/letter (redacted)" + ext));
  }
  const std::string letter = slurp(root + "/safe/letter (redacted).txt");
  EXPECT_EQ(letter.find("0412 345 678"), std::string::npos);
  EXPECT_NE(letter.find("Dear Ms "), std::string::npos);
  EXPECT_NE(out.find("PHONE_NUMBER\t0412 345 678\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Please ring "), std::string::npos) << out;
  EXPECT_EQ(out.find("0499 876 543"), std::string::npos) << out;
  EXPECT_NE(slurp(root + "/err.txt").find("3 delivered, 0 withheld, 0 failed, 0 skipped"), std::string::npos);
  // The stop was orderly: the private cache is gone.
  EXPECT_TRUE(eventually([&] { return !fs::exists(root + "/home/.local/share/Quorvane/cache"); }));
  platform::remove_all_quiet(root);
}

}  // namespace
}  // namespace sidecar::e2e
