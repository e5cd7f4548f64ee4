/*
 * Pins down how settings are taken from the environment. Integers with a default go through
 * env_int, which warns and carries on, while read_config turns the variables into one Config and
 * throws StartupError for an unusable port. The packaging tests first detect an installed layout
 * from the folders beside the program, then set the variables such a layout needs. The environment
 * belongs to the whole process, so the tests change it through an EnvGuard, and a value set early
 * in a test stays in force for later steps until it is set again.
 */
#include "sidecar/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "env_guard.h"
#include "temp_dir.h"

namespace sidecar {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

TEST(EnvInt, Table) {
  struct Case { std::optional<std::string> raw; long long want; bool warns; };
  // A blank value counts as unset and gives the default without a warning. Apart from outer spaces
  // the number must fill the whole value, so "12MB" is not read as 12. Twenty nines overflow long
  // long and are refused like text.
  const Case cases[] = {
      {std::nullopt, 7, false}, {"", 7, false},      {"   ", 7, false},
      {" 1000 ", 1000, false},  {"-5", -5, false},   {"abc", 7, true},
      {"12MB", 7, true},        {"1.5", 7, true},    {"99999999999999999999", 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.value_or("(unset)"));
    EnvGuard env;
    env.set("SIDECAR_TEST_INT", c.raw);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detail::env_int("SIDECAR_TEST_INT", 7), c.want);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.warns)
      EXPECT_EQ(err, "[sidecar] ignoring SIDECAR_TEST_INT='" + *c.raw + "' (not an integer); using 7\n");
    else
      EXPECT_EQ(err, "");
  }
}

TEST(ReadConfig, PortAndPaths) {
  EnvGuard env;
  env.set("HOME", "/home/u");
  env.set("SIDECAR_PORT", std::nullopt);
  env.set("PII_APP_DIR", std::nullopt);
  env.set("QUORV_SAVE_DIR", "");
  env.set("QUORV_DEV", "true");
  env.set("QUORV_SIDECAR_TOKEN", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  // Points at a folder that does not exist, so that no user settings on the machine running the
  // test can alter the expected paths.
  env.set("XDG_CONFIG_HOME", "/nonexistent");
  Config c = read_config({});
  EXPECT_EQ(c.PORT, 8756);
  EXPECT_EQ(c.APP_DIR, "/home/u/.local/share/Quorvane");
  EXPECT_EQ(c.CACHE_DIR, c.APP_DIR + "/cache");
  EXPECT_EQ(c.STAGED_DIR, c.APP_DIR + "/cache/staged");
  EXPECT_EQ(c.DOWNLOADS, "/home/u/Downloads");
  EXPECT_FALSE(c.dev);  // only exactly "1"
  EXPECT_EQ(c.token, "");

  env.set("SIDECAR_PORT", " 9000 ");
  env.set("PII_APP_DIR", "~/app");  // used as given, no expansion
  env.set("QUORV_SAVE_DIR", "/saves");
  env.set("QUORV_DEV", "1");
  c = read_config({});
  EXPECT_EQ(c.PORT, 9000);
  EXPECT_EQ(c.APP_DIR, "~/app");
  EXPECT_EQ(c.DOWNLOADS, "/saves");
  EXPECT_TRUE(c.dev);

  // An empty PII_APP_DIR must not make the cache a folder of the working directory.
  env.set("PII_APP_DIR", "");
  EXPECT_EQ(read_config({}).APP_DIR, "/home/u/.local/share/Quorvane");

  // The XDG locations; a relative value does not count.
  env.set("XDG_DATA_HOME", "/data");
  env.set("XDG_DOWNLOAD_DIR", "/dl");
  env.set("QUORV_SAVE_DIR", std::nullopt);
  c = read_config({});
  EXPECT_EQ(c.APP_DIR, "/data/Quorvane");
  EXPECT_EQ(c.DOWNLOADS, "/dl");
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(read_config({}).APP_DIR, "/home/u/.local/share/Quorvane");

  // Ports run from 1 to 65535, so 0 and 65536 are the nearest values outside. An empty value
  // throws here, although an unset one gives 8756.
  for (const char* bad : {"abc", "", "0", "65536", "80.5"}) {
    SCOPED_TRACE(bad);
    env.set("SIDECAR_PORT", bad);
    EXPECT_THROW(read_config({}), StartupError);
  }
}

TEST(Packaging, DecidedByTheShareFolderBesideBin) {
  TempDir d;
  fs::create_directories(d / "bin");
  EXPECT_FALSE(detect_packaging(d / "bin/sidecar").packaged);
  fs::create_directories(d / "share/sidecar/data");
  Packaging p = detect_packaging(d / "bin/sidecar");
  EXPECT_TRUE(p.packaged);
  EXPECT_EQ(p.resource_dir, platform::real_path(d / "share/sidecar"));
}

TEST(Packaging, EnvironmentSetUp) {
  TempDir d;
  const std::string res = d / "share/sidecar";
  EnvGuard env;
  env.set("GAZ_PATH", std::nullopt);
  env.set("PATH", "/usr/bin");
  env.set("TESSDATA_PREFIX", "/old");

  // Without a bundled tesseract only GAZ_PATH is set.
  prepare_packaged_env(res);
  EXPECT_STREQ(std::getenv("GAZ_PATH"), (res + "/data/public_orgs.json").c_str());
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
  EXPECT_STREQ(std::getenv("TESSDATA_PREFIX"), "/old");

  fs::create_directories(res + "/tesseract/bin");
  env.set("GAZ_PATH", "");  // set, even empty, is kept
  prepare_packaged_env(res);
  EXPECT_STREQ(std::getenv("GAZ_PATH"), "");
  EXPECT_STREQ(std::getenv("PATH"), (res + "/tesseract/bin:/usr/bin").c_str());
  EXPECT_STREQ(std::getenv("TESSDATA_PREFIX"), (res + "/tesseract/share/tessdata").c_str());

  env.set("PATH", std::nullopt);
  prepare_packaged_env(res);
  EXPECT_STREQ(std::getenv("PATH"), (res + "/tesseract/bin:").c_str());
}

}  // namespace
}  // namespace sidecar
