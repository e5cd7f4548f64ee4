#include "platform/fs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

std::string real_path(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), ec);
  if (ec) return path;
  fs::path out = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal().string();
  std::string s = out.string();
  // weakly_canonical keeps a trailing separator of the input ("/tmp/x/").
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::string expand_user(const std::string& path) {
  if (path == "~") return home_dir();
  if (path.rfind("~/", 0) == 0) return home_dir() + path.substr(1);
  return path;
}

std::string temp_dir() {
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "/tmp";
}

void make_dirs(const std::string& path, unsigned mode) {
  if (is_dir(path)) return;
  fs::path p(path);
  if (p.has_parent_path() && p.parent_path() != p) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw std::system_error(ec, "cannot create a folder");
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "cannot create a folder");
  if (!is_dir(path)) throw std::system_error(ENOTDIR, std::generic_category(), "not a folder");
  // mkdir's mode is filtered by the umask; the caller's mode is exact.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot set a folder's mode");
}

std::string make_temp_dir(const std::string& parent, const std::string& prefix) {
  std::string templ = (fs::path(parent) / (prefix + "XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))
    throw std::system_error(errno, std::generic_category(), "cannot create a scratch folder");
  return std::string(buf.data());
}

namespace {

// std::filesystem::remove_all stops at the first entry it cannot remove and
// leaves everything after it; a wipe must take all it can, so each entry is
// tried on its own and its failure ignored.
void remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Listed first, removed after: the directory is not changed while read.
    std::vector<std::string> children;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path().string());
    for (const std::string& child : children) remove_tree(child);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

void remove_all_quiet(const std::string& path) noexcept {
  try {
    remove_tree(path);
  } catch (...) {
  }
}

std::optional<double> mtime_seconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
#ifdef __APPLE__
  const timespec& t = st.st_mtimespec;
#else
  const timespec& t = st.st_mtim;
#endif
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<unsigned> file_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace platform
