#include "sidecar/workdir.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "sidecar/config.h"

namespace fs = std::filesystem;

namespace sidecar::detail {
namespace {

struct Registry {
  std::mutex WORKDIR_LOCK;
  std::set<std::string> OUR_WORKDIRS;
};

// Never destroyed: the sweep timer and job threads are detached and may still
// run while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

constexpr auto kSweepRetry = std::chrono::seconds(10);

// The owner id of "quorv_<digits>_...": nullopt when the name has none, or
// when the digits are not a usable process id (0, or too large).
std::optional<int> owner_pid(const std::string& name) {
  const std::string prefix = WORKDIR_PREFIX;
  std::size_t i = prefix.size();
  std::size_t j = i;
  while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
  if (j == i || j >= name.size() || name[j] != '_') return std::nullopt;
  auto id = platform::parse_int(name.substr(i, j - i));
  if (!id || *id <= 0 || *id > 0x3FFFFFFF) return std::nullopt;
  return static_cast<int>(*id);
}

// Whether one real path equals, lies inside or contains the other.
bool overlaps(const std::string& a, const std::string& b) {
  auto inside = [](const std::string& x, const std::string& dir) {
    return x.size() > dir.size() && x.compare(0, dir.size(), dir) == 0 &&
           (dir == "/" || x[dir.size()] == '/');
  };
  return a == b || inside(a, b) || inside(b, a);
}

// One pass; answers whether a live foreign directory was spared.
bool sweep_once() {
  Registry& r = registry();
  std::lock_guard lock(r.WORKDIR_LOCK);
  const std::string tmp = platform::real_path(platform::temp_dir());
  const std::string ft_model = platform::env_or("FT_MODEL", "");
  const std::optional<std::string> model =
      ft_model.empty() ? std::nullopt : std::optional(platform::real_path(ft_model));
  const int me = platform::current_pid();
  bool spared_live = false;

  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(WORKDIR_PREFIX, 0) != 0) continue;
    const std::string path = it->path().string();
    if (r.OUR_WORKDIRS.count(path)) continue;
    if (auto owner = owner_pid(name);
        owner && *owner != me && pid_alive(*owner) && !older_than(path, WORKDIR_MAX_AGE_S)) {
      spared_live = true;
      continue;
    }
    if (platform::is_symlink(path) || !platform::is_dir(path)) continue;
    if (model && overlaps(platform::real_path(path), *model)) continue;
    platform::remove_all_quiet(path);
  }
  return spared_live;
}

}  // namespace

std::string workdir_prefix() {
  return std::string(WORKDIR_PREFIX) + std::to_string(platform::current_pid()) + "_";
}

std::string new_workdir() {
  Registry& r = registry();
  std::lock_guard lock(r.WORKDIR_LOCK);
  std::string made = platform::make_temp_dir(platform::temp_dir(), workdir_prefix());
  std::string real = platform::real_path(made);
  r.OUR_WORKDIRS.insert(real);
  return real;
}

void shred_workdir(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.WORKDIR_LOCK);
  const std::string real = platform::real_path(path);
  // A finished job must never turn into an error because clean-up failed.
  [&] {
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; it != end; it.increment(ec)) {
      if (ec || ::unlink(it->path().c_str()) != 0) return;
    }
    if (ec) return;
    ::rmdir(path.c_str());
  }();
  r.OUR_WORKDIRS.erase(real);
}

void remove_workdir(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.WORKDIR_LOCK);
  const std::string real = platform::real_path(path);
  platform::remove_all_quiet(path);
  r.OUR_WORKDIRS.erase(real);
}

void shred_all_workdirs() {
  Registry& r = registry();
  std::lock_guard lock(r.WORKDIR_LOCK);
  for (const std::string& path : r.OUR_WORKDIRS) platform::remove_all_quiet(path);
  r.OUR_WORKDIRS.clear();
}

bool is_our_workdir(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.WORKDIR_LOCK);
  return r.OUR_WORKDIRS.count(platform::real_path(path)) != 0;
}

bool pid_alive(int pid) { return platform::signal_probe(pid) != ESRCH; }

bool older_than(const std::string& path, double seconds) {
  auto mtime = platform::mtime_seconds(path);
  if (!mtime) return false;
  double now = std::chrono::duration<double>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return now - *mtime > seconds;
}

// The rules, for each entry of the temporary directory named "quorv_...":
// skip our own registered directories; spare a live foreign owner's directory
// younger than WORKDIR_MAX_AGE_S (and come back later); skip links and
// non-directories; skip anything that equals, contains or lies inside FT_MODEL
// (the desktop application may keep the model in the temporary directory);
// remove the rest. So a dead owner's directory, one carrying this process's id
// without being registered (a dead process whose id was handed out again),
// one without an id and a live owner's untouched for an hour all go.
void sweep_stale_workdirs() {
  bool again = false;
  try {
    again = sweep_once();
  } catch (...) {
    return;
  }
  if (!again) return;
  try {
    std::thread([] {
      std::this_thread::sleep_for(kSweepRetry);
      sweep_stale_workdirs();
    }).detach();
  } catch (...) {
  }
}

}  // namespace sidecar::detail
