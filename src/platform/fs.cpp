/*
 * Wraps POSIX calls and std::filesystem to resolve paths, make and wipe folders, read file status
 * and put finished files in place. A failed creation, publish or replacement throws
 * std::system_error, while status queries answer false or nullopt and the wipe stays silent.
 * Publishing gives finished bytes a free name: by an exclusive rename where the file can be moved,
 * otherwise through an unnamed or hidden file that is filled, given its mode and flushed before it
 * is named. Replacing a file across file systems goes through the same publishing step. No state
 * is kept between calls.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

// Works for paths that do not exist yet: symlinks are resolved in the leading part that exists,
// and the rest is only tidied as text. An empty path means the current folder. Errors do not
// throw; the best form reached so far is returned.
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
  // sysconf may give -1 for no fixed limit, hence the fallback size. The buffer must outlive the
  // use of pw_dir, which points into it.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

// Only the caller's own home is expanded: "~/a" becomes the home folder plus "/a", while "~bob/a"
// comes back unchanged.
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

// An existing folder keeps its mode. Missing parents get the default permissions under the umask;
// the given mode goes to the last folder alone.
void make_dirs(const std::string& path, unsigned mode) {
  if (is_dir(path)) return;
  fs::path p(path);
  if (p.has_parent_path() && p.parent_path() != p) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw std::system_error(ec, "cannot create a folder");
  }
  // Starts at 0700 so that others cannot enter before chmod sets the final mode. EEXIST is let
  // through because another process may have made the folder since the first look.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "cannot create a folder");
  if (!is_dir(path)) throw std::system_error(ENOTDIR, std::generic_category(), "not a folder");
  // mkdir's mode is filtered by the umask; the caller's mode is exact.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot set a folder's mode");
}

// mkdtemp needs the six X's at the end and overwrites them in place, hence the writable,
// null-terminated copy. The parent must already exist; the new folder has mode 0700.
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
  // lstat, not stat: a symlink to a folder is unlinked itself, and the wipe does not descend into
  // its target.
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

// The catch covers exceptions such as a failed allocation while children are listed; under
// noexcept one would end the program.
void remove_all_quiet(const std::string& path) noexcept {
  try {
    remove_tree(path);
  } catch (...) {
  }
}

// Follows symlinks. A double near today's times has steps of about a quarter of a microsecond, so
// nanosecond differences can vanish.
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

// Follows symlinks, so a dangling link counts as absent, as does a path that may not be searched.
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
  // Masks off the file type: a regular file's 0100644 becomes 0644.
  return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace platform

namespace platform {
namespace {

[[noreturn]] void throw_errno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

// A descriptor closed on every way out.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Appends the whole file `from` to `out`.
void copy_into(int out, const std::string& from) {
  OwnedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw_errno(errno, "open the file to copy");
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno, "read the file to copy");
    if (n == 0) return;
    // write may take fewer bytes than asked. If 40000 of 65536 are taken, the next call starts at
    // offset 40000 with 25536 left.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw_errno(errno, "write a copy");
      off += w;
    }
  }
}

void fill(int fd, const FileContent& content, unsigned mode) {
  if (content.write)
    content.write(fd);
  else
    copy_into(fd, content.move_from);
  // The mode is exact (no umask), and the bytes are on disk before the file
  // has a name.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) throw_errno(errno, "set a file's mode");
  if (::fsync(fd) != 0) throw_errno(errno, "flush a file");
}

enum class Rename { Done, Taken, OtherDevice };

// Renames `from` to `to` unless anything is at `to`.
Rename rename_exclusive(const std::string& from, const std::string& to) {
#ifdef __APPLE__
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return Rename::Done;
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Rename::Done;
#endif
  if (errno == EEXIST) return Rename::Taken;
  if (errno == EXDEV) return Rename::OtherDevice;
  // These three errors mean the exclusive flag is unsupported; any other is a real failure.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw_errno(errno, "rename a file");
  // No exclusive rename on this file system: a hard link fails on a taken
  // name just the same.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return Rename::Done;
  }
  if (errno == EEXIST) return Rename::Taken;
  if (errno == EXDEV) return Rename::OtherDevice;
  // Nor hard links (some removable volumes): a plain rename after a look.
  struct stat st {};
  // lstat makes a dangling symlink count as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return Rename::Taken;
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno(errno, "rename a file");
  return Rename::Done;
}

}  // namespace

// Unlike make_dirs, this needs an existing parent, and it leaves the mode of a folder that is
// already there alone.
void make_dir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "cannot create a folder");
    if (!is_dir(path)) throw std::system_error(ENOTDIR, std::generic_category(), "not a folder");
    return;
  }
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot set a folder's mode");
}

// Tries name_for(1), name_for(2) and so on up to kMaxPublishNames, and returns the path that was
// free. If all are taken it throws EEXIST.
std::string publish_file(const std::string& dir, const std::function<std::string(int n)>& name_for,
                         const FileContent& content, unsigned mode) {
  const auto path_for = [&](int n) { return (fs::path(dir) / name_for(n)).string(); };
  // The source is deleted only once its copy has a name, so a failed copy still leaves the bytes
  // there.
  const auto moved = [&] {
    if (!content.write) ::unlink(content.move_from.c_str());
  };
  if (!content.write) {
    // On the same file system a file is moved by one exclusive rename; it
    // takes its mode first, so it is never visible under its name with the
    // mode its writer gave it (qpdf writes 0644).
    if (::chmod(content.move_from.c_str(), static_cast<mode_t>(mode)) != 0) throw_errno(errno, "set a file's mode");
    for (int n = 1; n <= kMaxPublishNames; ++n) {
      const std::string to = path_for(n);
      const Rename r = rename_exclusive(content.move_from, to);
      if (r == Rename::Done) return to;
      // A rename cannot cross file systems, so other names would not help; the copying below takes
      // over and starts again at name 1.
      if (r == Rename::OtherDevice) break;
      if (n == kMaxPublishNames) throw_errno(EEXIST, "every name is taken");
    }
  }
#ifdef O_TMPFILE
  {
    OwnedFd tmp(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (tmp.fd >= 0) {
      fill(tmp.fd, content, mode);
      const std::string self = "/proc/self/fd/" + std::to_string(tmp.fd);
      for (int n = 1; n <= kMaxPublishNames; ++n) {
        const std::string to = path_for(n);
        // The /proc entry is a symlink to the open file, so it must be followed to link the file
        // itself. ENOENT can mean /proc is not mounted, and the descriptor is then linked
        // directly.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && ::linkat(tmp.fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0)) {
          moved();
          return to;
        }
        if (errno != EEXIST) throw_errno(errno, "name a new file");
      }
      throw_errno(EEXIST, "every name is taken");
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      throw_errno(errno, "create a new file");
  }
#endif
  // No unnamed files here: a hidden temporary file, removed on failure.
  std::string tmp = (fs::path(dir) / ".sidecar-XXXXXX").string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw_errno(errno, "create a temporary file");
  try {
    {
      OwnedFd owned(fd);
      fill(owned.fd, content, mode);
    }
    for (int n = 1; n <= kMaxPublishNames; ++n) {
      const std::string to = path_for(n);
      if (rename_exclusive(tmp, to) == Rename::Done) {
        moved();
        return to;
      }
    }
    throw_errno(EEXIST, "every name is taken");
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

// Within one file system the rename swaps the file in one step. Across two, the bytes are first
// copied beside the target, as ".a.pdf.new" or, if taken, ".a.pdf.2.new" for "a.pdf", so the
// target is not seen half-written.
void replace_file(const std::string& from, const std::string& target) {
  if (::rename(from.c_str(), target.c_str()) == 0) return;
  if (errno != EXDEV) throw_errno(errno, "replace a file");
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) throw_errno(errno, "stat the file to move");
  const fs::path t(target);
  const std::string name = t.filename().string();
  const std::string hidden = publish_file(
      t.parent_path().string(),
      [&](int n) { return "." + name + (n == 1 ? "" : "." + std::to_string(n)) + ".new"; },
      FileContent{.write = [&](int fd) { copy_into(fd, from); }}, st.st_mode & 07777);
  if (::rename(hidden.c_str(), target.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    ::unlink(hidden.c_str());
    throw_errno(err, "replace a file");
  }
  ::unlink(from.c_str());
}

}  // namespace platform
