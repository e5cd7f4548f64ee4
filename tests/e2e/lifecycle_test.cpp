// Start-up, the model routes, the cache and the orderly exit of the real service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared as raw text, so the field order and the spacing count along with the values.
const std::string kFailedHealth =
    R"j({"ok":true,"model_ready":false,"model_error":"the on-device model could not be loaded (ModelLoadError)"})j";

// With the built-in tagger switched off and no student model there is no
// model to load.
TEST(Lifecycle, HealthReportsTheFailedLoadWithinASecond) {
  // Do not wait for readiness: the test polls by itself, so that it can time the start.
  SidecarProcess svc({.env = {{"PII_TAGGER", "0"}}, .wait_ready = false});
  std::string body;
  ASSERT_TRUE(eventually(
      [&] {
        // A new client for each try, since early attempts may find nothing listening. body keeps
        // the last good answer for the failure message.
        auto c = svc.client();
        c.set_connection_timeout(1);
        auto res = c.Get("/health");
        if (res && res->status == 200) body = res->body;
        return body == kFailedHealth;
      },
      5s))
      << body;
  // Measured from the process start. The poll above allows 5 s so that a slow start still shows
  // its answer before failing here.
  EXPECT_LT(std::chrono::steady_clock::now() - svc.started(), 1s);

  // A reload of a failed load is accepted, runs and fails the same way.
  auto c = svc.client();
  auto res = c.Post("/reload_model", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
  ASSERT_TRUE(eventually([&] {
    auto h = c.Get("/health");
    return h && h->body == kFailedHealth;
  }));

  // Requests leave no log lines: only the two failed loads are reported.
  for (int i = 0; i < 5; ++i) c.Get("/health");
  // End the process before reading its stderr, so that the text is complete.
  EXPECT_EQ(svc.terminate(), 0);
  std::string err = svc.stderr_text();
  std::size_t lines = std::count(err.begin(), err.end(), '\n');
  // The health answer is the same before and after the reload, so the second line is what shows
  // that the reload really ran.
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_EQ(err.find("GET"), std::string::npos) << err;
}

TEST(Lifecycle, CacheIsWipedAtStartAndRemovedAtOrderlyExit) {
  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "sidecar_e2e_");
  const std::string cache = root + "/app/cache";
  fs::create_directories(cache + "/staged/oldjob");
  std::ofstream(cache + "/staged/oldjob/Tax (redacted).pdf") << "secret";
  std::ofstream(cache + "/junk") << "x";
  // Both passes share one root. The first finds the planted leftovers; the second finds no cache
  // at all, because the first exit removed it, and has to create it again.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    SidecarProcess svc({.root = root});
    EXPECT_FALSE(fs::exists(cache + "/junk"));
    EXPECT_FALSE(fs::exists(cache + "/staged/oldjob"));
    EXPECT_EQ(platform::file_mode(cache), 0700u);
    EXPECT_EQ(platform::file_mode(cache + "/staged"), 0700u);
    ::kill(svc.pid(), sig);
    // Status 0 means the service handled the signal and exited by itself rather than being killed
    // by it. The cache goes, but the application folder around it stays.
    EXPECT_EQ(svc.wait_exit(20s), 0);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(root + "/app"));
  }
  platform::remove_all_quiet(root);
}

TEST(Lifecycle, LegacyCacheUnderTheDefaultDirectory) {
  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "sidecar_e2e_");
  const std::string def = root + "/home/.local/share/Quorvane";
  fs::create_directories(def + "/cache/staged/old");
  // A neighbour of the cache folder, planted to show that the clean-up takes the cache and nothing
  // beside it.
  std::ofstream(def + "/keep.json") << "{}";
  {
    // APP_DIR elsewhere: the default directory's cache goes, the rest stays.
    SidecarProcess svc({.root = root});
    EXPECT_FALSE(fs::exists(def + "/cache"));
    EXPECT_TRUE(fs::exists(def + "/keep.json"));
    EXPECT_TRUE(fs::exists(root + "/app/cache/staged"));
    EXPECT_EQ(svc.terminate(), 0);
  }
  // The first service removed the old cache, so it is planted again for the second case.
  fs::create_directories(def + "/cache/staged/old");
  {
    // APP_DIR is the default: its cache is wiped and made again.
    SidecarProcess svc({.env = {{"PII_APP_DIR", std::nullopt}}, .root = root});
    EXPECT_TRUE(fs::exists(def + "/cache/staged"));
    EXPECT_FALSE(fs::exists(def + "/cache/staged/old"));
    EXPECT_EQ(svc.terminate(), 0);
    EXPECT_FALSE(fs::exists(def + "/cache"));
  }
  platform::remove_all_quiet(root);
}

TEST(Lifecycle, MalformedSettings) {
  {
    SidecarProcess svc({.env = {{"PII_PREVIEW_HOLD_BUDGET", "lots"}}});
    // A malformed budget is no reason to refuse the start: the service runs on with the default
    // and exits normally.
    EXPECT_EQ(svc.terminate(), 0);
    const std::string line =
        "[sidecar] ignoring PII_PREVIEW_HOLD_BUDGET='lots' (not an integer); using 314572800\n";
    const std::string err = svc.stderr_text();
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The search resumes just past the first message, so a second "ignoring" anywhere later fails
    // the test.
    EXPECT_EQ(err.find("ignoring", err.find(line) + line.size()), std::string::npos) << err;
  }
  // Unlike the budget, a bad port stops the start. The cases are a word, an empty value and a
  // number above 65535, the highest TCP port.
  for (const char* port : {"http", "", "99999"}) {
    SCOPED_TRACE(port);
    SidecarProcess svc({.env = {{"SIDECAR_PORT", port}}, .wait_ready = false});
    auto status = svc.wait_exit(20s);
    // wait_exit may come back empty at the time limit, so this must hold before status is
    // dereferenced.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    const std::string err = svc.stderr_text();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("SIDECAR_PORT"), std::string::npos) << err;
  }
}

TEST(Lifecycle, PortInUseStopsTheStart) {
  SidecarProcess first;
  // Declared after first, so the port is already taken when this service tries to bind it.
  SidecarProcess second({.env = {{"SIDECAR_PORT", std::to_string(first.port())}}, .wait_ready = false});
  auto status = second.wait_exit(20s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.stderr_text().find("cannot listen on 127.0.0.1:"), std::string::npos);
  // The running service must survive the failed start and still exit in order.
  EXPECT_EQ(first.terminate(), 0);
}

}  // namespace
}  // namespace sidecar::e2e
