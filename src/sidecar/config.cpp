/*
 * Works out where the program's resources and folders lie and collects the start-up settings into
 * a Config. detect_packaging comes first, since its result is passed to read_config and its
 * resource directory is what prepare_packaged_env takes. Folder settings fall through a chain,
 * from an environment variable to the desktop's conventions to a fixed place under the home
 * directory. A bad port stops start-up with an exception, whereas env_int reports a bad number and
 * carries on with the fallback.
 */
#include "sidecar/config.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/env.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace sidecar {

Packaging detect_packaging(const std::string& exe_path) {
  Packaging p;
  if (exe_path.empty()) return p;
  fs::path bin = fs::path(exe_path).parent_path();
  // For /opt/app/bin/sidecar this gives /opt/app/share/sidecar. An empty program path returned
  // earlier, leaving unpackaged mode and an empty directory.
  p.resource_dir = platform::real_path((bin / ".." / "share" / "sidecar").string());
  p.packaged = platform::is_dir(p.resource_dir);
  return p;
}

// Changes the process environment with setenv, which must not run while other threads may read it,
// so it belongs before any thread is started.
void prepare_packaged_env(const std::string& resource_dir) {
  const fs::path res(resource_dir);
  if (!platform::env_get("GAZ_PATH"))
    ::setenv("GAZ_PATH", (res / "data" / "public_orgs.json").c_str(), 1);
  const std::string tess_bin = (res / "tesseract" / "bin").string();
  if (platform::is_dir(tess_bin)) {
    std::string path = tess_bin + ":" + platform::env_get("PATH").value_or("");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("TESSDATA_PREFIX", (res / "tesseract" / "share" / "tessdata").c_str(), 1);
  }
}

namespace {

// An XDG base-directory variable counts only when it holds an absolute path.
std::optional<std::string> xdg_path(const char* name) {
  auto v = platform::env_get(name);
  if (v && !v->empty() && v->front() == '/') return v;
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR as the desktop's user-dirs.dirs file names it
// (XDG_DOWNLOAD_DIR="$HOME/Downloads"); nullopt when it says nothing usable.
std::optional<std::string> user_dirs_download() {
  const std::string config = xdg_path("XDG_CONFIG_HOME").value_or(platform::expand_user("~/.config"));
  std::ifstream in(config + "/user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    // The prefix test comes first, so back() is never called on an empty line. A line without the
    // closing quote is passed over.
    if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
    std::string v = line.substr(key.size(), line.size() - key.size() - 1);
    // With the home directory /home/u, "$HOME/Downloads" becomes "/home/u" plus the text after the
    // five characters of "$HOME".
    if (v.rfind("$HOME", 0) == 0) v = platform::home_dir() + v.substr(5);
    // A value that is relative or equals the home directory itself is passed over and the search
    // goes on. A missing file yields no lines and so ends in nullopt.
    if (!v.empty() && v.front() == '/' && v != platform::home_dir()) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string default_app_dir() {
#ifdef __APPLE__
  return platform::expand_user("~/Library/Application Support/Quorvane");
#else
  return xdg_path("XDG_DATA_HOME").value_or(platform::expand_user("~/.local/share")) + "/Quorvane";
#endif
}

std::string default_downloads() {
#ifdef __APPLE__
  return platform::expand_user("~/Downloads");
#else
  if (auto v = xdg_path("XDG_DOWNLOAD_DIR")) return *v;
  if (auto v = user_dirs_download()) return *v;
  return platform::expand_user("~/Downloads");
#endif
}

Config read_config(const Packaging& packaging) {
  Config c;
  if (auto raw = platform::env_get("SIDECAR_PORT")) {
    auto port = platform::parse_int(*raw);
    // The range is checked before the value is narrowed to int, so a huge number cannot wrap into
    // a valid port; 0 is refused too.
    if (!port || *port < 1 || *port > 65535)
      throw StartupError("SIDECAR_PORT='" + *raw + "' is not a port number (1-65535)");
    c.PORT = static_cast<int>(*port);
  }
  // A path given in the environment is used as it is, without "~" expansion.
  // An empty PII_APP_DIR counts as unset: taken literally it would make the
  // cache a relative "cache" folder of the working directory, wiped at start.
  c.APP_DIR = platform::env_or("PII_APP_DIR", default_app_dir());
  // Both cache paths derive from APP_DIR, so setting PII_APP_DIR moves them along with it.
  c.CACHE_DIR = (fs::path(c.APP_DIR) / "cache").string();
  c.STAGED_DIR = (fs::path(c.CACHE_DIR) / "staged").string();
  c.DOWNLOADS = platform::env_or("QUORV_SAVE_DIR", default_downloads());
  c.packaged = packaging.packaged;
  c.resource_dir = packaging.resource_dir;
  c.token = platform::env_get("QUORV_SIDECAR_TOKEN").value_or("");
  c.dev = platform::env_get("QUORV_DEV").value_or("") == "1";
  return c;
}

namespace detail {

long long env_int(const char* name, long long fallback) {
  auto raw = platform::env_get(name);
  // A blank value falls back silently, while text such as "abc" falls back with a message.
  if (!raw || raw->find_first_not_of(" \t\n\r\f\v") == std::string::npos) return fallback;
  if (auto v = platform::parse_int(*raw)) return *v;
  std::fprintf(stderr, "[sidecar] ignoring %s='%s' (not an integer); using %lld\n", name,
               raw->c_str(), fallback);
  return fallback;
}

}  // namespace detail
}  // namespace sidecar
