#pragma once
// The service's configuration: fixed constants, the settings read once from
// the environment at start-up, and packaged mode.
//
// Packaged mode is decided by where the program lies: the resource directory
// is <directory of the executable>/../share/sidecar, and packaged mode is on
// when that directory exists. That is the layout `cmake --install` makes
// (bin/sidecar beside share/sidecar/data/public_orgs.json); a program run from
// a build tree (build/bin/sidecar) has no such directory and runs unpackaged.
#include <map>
#include <stdexcept>
#include <string>

namespace sidecar {

inline constexpr long long MAX_UPLOAD = 536870912;      // a PDF upload, 512 MiB
inline constexpr long long MAX_TEXT_UPLOAD = 33554432;  // any other upload, 32 MiB
inline constexpr const char* WORKDIR_PREFIX = "quorv_";
inline constexpr long long WORKDIR_MAX_AGE_S = 3600;
inline constexpr long long DEFAULT_PREVIEW_HOLD_BUDGET = 314572800;  // 300 MiB
inline constexpr int DEFAULT_PORT = 8756;

// Label in deliverable file names, by mode.
inline const std::map<std::string, std::string> DELIVERABLE_LABELS = {
    {"tag", "redacted"}, {"pseudo", "safe copy"}};

// A setting that makes start-up impossible; its message is one line for the
// operator (standard error), never an HTTP answer.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Packaging {
  bool packaged = false;
  std::string resource_dir;  // set whether or not it exists
};

// Packaged mode for a program at `exe_path` (see the top of this file).
Packaging detect_packaging(const std::string& exe_path);

// Start-up step 1, packaged mode only: GAZ_PATH when unset, the bundled
// tesseract in front of PATH and its TESSDATA_PREFIX when the bundle exists.
void prepare_packaged_env(const std::string& resource_dir);

// The default application directory: on macOS "~/Library/Application
// Support/Quorvane"; elsewhere "Quorvane" in $XDG_DATA_HOME, else in
// "~/.local/share" ("~" expanded).
std::string default_app_dir();

// The default save folder: on macOS "~/Downloads"; elsewhere
// $XDG_DOWNLOAD_DIR, else the download folder named in the desktop's
// user-dirs.dirs, else "~/Downloads". save_dir creates it when missing.
std::string default_downloads();

// Settings fixed at start-up. Field names are the configuration's names.
struct Config {
  int PORT = DEFAULT_PORT;
  std::string APP_DIR;
  std::string CACHE_DIR;   // APP_DIR/cache, wiped at start and orderly exit
  std::string STAGED_DIR;  // CACHE_DIR/staged, per-job staged copies
  std::string DOWNLOADS;   // default save folder
  long long PREVIEW_HOLD_BUDGET = DEFAULT_PREVIEW_HOLD_BUDGET;  // read at step 10
  bool packaged = false;
  std::string resource_dir;
  std::string token;  // QUORV_SIDECAR_TOKEN, empty when unset
  bool dev = false;   // QUORV_DEV is exactly "1"
};

// Start-up step 2. Throws StartupError for a malformed SIDECAR_PORT.
Config read_config(const Packaging& packaging);

namespace detail {

// An integer setting: unset or blank gives `fallback`; a value that does not
// parse gives `fallback` after one "[sidecar] ignoring ..." line on standard
// error. Never throws.
long long env_int(const char* name, long long fallback);

}  // namespace detail
}  // namespace sidecar
