#include "sidecar/delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "platform/unicode.h"
#include "sidecar/config.h"
#include "sidecar/staging.h"

namespace fs = std::filesystem;

namespace sidecar {
namespace {

constexpr std::size_t kMaxBatchName = 120;

[[noreturn]] void throw_errno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

HttpError refusal(int status, const char* error, const char* code) {
  return HttpError(status, Json{{"error", error}, {"code", code}});
}

// Copies `from` to the new file `to` with `from`'s mode, flushed to disk.
// On failure nothing of `to` remains.
void copy_file(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw_errno(errno, "open the staged copy");
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    throw_errno(err, "stat the staged copy");
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    throw_errno(err, "create the delivered copy");
  }
  int err = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n && !err;) {
      const ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = errno;
      else off += w;
    }
    if (err) break;
  }
  if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) {
    ::unlink(to.c_str());
    throw_errno(err, "copy the staged copy");
  }
}

// A rename, or a copy and delete when the two paths lie on different volumes.
// On failure `from` is still in place and `to` was not created.
void move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) throw_errno(errno, "move the staged copy");
  ::unlink(to.c_str());  // a stale temporary file of an earlier attempt
  copy_file(from, to);
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    throw_errno(err, "remove the staged copy");
  }
}

// The hidden name under which a file is moved into `dir` before it takes
// `final_name`.
std::string temporary_name(const fs::path& dir, const std::string& final_name) {
  return (dir / ("." + final_name + ".new")).string();
}

// Gives the moved copy at `tmp` its final name `dest`. When that fails the copy
// goes back to `staged`, so that Save can be retried.
void finish_delivery(const std::string& tmp, const std::string& dest, const std::string& staged) {
  if (::rename(tmp.c_str(), dest.c_str()) == 0) return;
  const int err = errno;
  try {
    move_file(tmp, staged);
  } catch (const std::system_error&) {
    // Leave the complete copy under its hidden name rather than lose it.
  }
  throw_errno(err, "name the delivered copy");
}

bool gate_ok(const JobResult& result) {
  if (!result || !result->is_object()) return false;
  auto gate = result->find("gate");
  if (gate == result->end() || !gate->is_object()) return false;
  auto ok = gate->find("ok");
  return ok != gate->end() && ok->is_boolean() && ok->get<bool>();
}

// Whether `path` lies inside the folder `dir` (both real paths).
bool inside(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

namespace detail {

std::string batch_dir(const std::string& folder, const std::string& name) {
  std::u32string s = platform::to_u32(name);
  std::erase(s, U'\0');
  s = std::u32string(platform::trim(std::u32string_view(s)));
  if (std::size_t slash = s.rfind(U'/'); slash != std::u32string::npos) s = s.substr(slash + 1);
  for (char32_t& c : s)
    if (c == U'/' || c == U'\\' || c == U':') c = U'_';
  s = std::u32string(platform::trim(std::u32string_view(s)));
  if (s.empty() || s == U"." || s == U"..") return folder;

  const std::string leaf = platform::to_utf8(std::u32string_view(s).substr(0, kMaxBatchName));
  const fs::path candidate = fs::path(folder) / leaf;
  // A link, or anything that leads elsewhere, is never followed out of the folder.
  if (platform::real_path(candidate.string()) !=
      (fs::path(platform::real_path(folder)) / leaf).string())
    return folder;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(candidate, ec);
  if (st.type() == fs::file_type::not_found) {
    fs::create_directories(candidate, ec);
    if (ec || !platform::is_dir(candidate.string())) return folder;
  } else if (st.type() != fs::file_type::directory) {
    return folder;  // a file of that name: deliver beside it, not into it
  }
  return candidate.string();
}

std::optional<std::string> validate_replace(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::string expanded = platform::expand_user(path);
  std::error_code ec;
  if (fs::symlink_status(expanded, ec).type() != fs::file_type::regular) return std::nullopt;
  const std::string file_name = fs::path(expanded).filename().string();
  for (const auto& [mode, label] : DELIVERABLE_LABELS)
    if (file_name.find(" (" + label + ")") != std::string::npos) return expanded;
  return std::nullopt;
}

std::string deliver_staged(const std::string& staged, const std::string& folder,
                           const std::optional<std::string>& replace) {
  const std::string final_name = fs::path(staged).filename().string();
  if (replace) {
    const fs::path target(*replace);
    const fs::path dir = target.parent_path();
    const std::string tmp = temporary_name(dir, target.filename().string());
    bool moved = false;
    try {
      move_file(staged, tmp);
      moved = true;
    } catch (const std::system_error&) {
      ::unlink(tmp.c_str());
      if (!platform::exists(staged)) throw;
      // The target's folder is not usable: make a fresh copy in `folder`.
    }
    if (moved) {
      if (::rename(tmp.c_str(), target.c_str()) == 0) return target.string();
      const std::string dest = unique_path(dir.string(), final_name);
      finish_delivery(tmp, dest, staged);
      return dest;
    }
  }
  const std::string dest = unique_path(folder, final_name);
  const std::string tmp = temporary_name(folder, fs::path(dest).filename().string());
  move_file(staged, tmp);
  finish_delivery(tmp, dest, staged);
  return dest;
}

}  // namespace detail

std::string save_job(JobTable& table, const std::string& job_id, const SaveRequest& req,
                     const std::string& staged_dir, const std::string& downloads) {
  std::lock_guard save(table.save_lock);
  std::optional<std::string> staged, saved;
  bool ok = false;
  {
    std::lock_guard lk(table.jobs_lock);
    auto it = table.JOBS.find(job_id);
    if (it == table.JOBS.end()) throw refusal(404, "job not found", "no_job");
    staged = it->second.staged_path;
    saved = it->second.saved_path;
    ok = gate_ok(it->second.result);
  }
  if (saved) return *saved;
  if (staged && !ok) throw refusal(409, "this copy did not pass its safety check", "gate_failed");
  if (!staged) throw refusal(409, "this run produced no copy to save", "nothing_to_save");
  if (!platform::exists(*staged))
    throw refusal(410, "the finished copy is no longer available", "staging_gone");

  const std::string folder = detail::batch_dir(detail::save_dir(req.save_dir, downloads),
                                               req.batch_folder);
  std::optional<std::string> replace = detail::validate_replace(req.replace_path);
  // A staged copy also carries the label; replacing one would hand back a path
  // that shredding removes a moment later.
  if (replace && inside(platform::real_path(*replace), platform::real_path(staged_dir)))
    replace.reset();
  std::string delivered;
  try {
    delivered = detail::deliver_staged(*staged, folder, replace);
  } catch (const std::system_error& e) {
    if (platform::exists(*staged))
      throw refusal(422, "the save folder can't be reached \u2014 check it and try again",
                    "save_dir_unavailable");
    if (e.code() == std::errc::no_such_file_or_directory)
      throw refusal(410, "the finished copy is no longer available", "staging_gone");
    throw;
  }
  detail::shred_staged(staged_dir, *staged);
  detail::job_update(table, job_id, [&](JobRecord& job) {
    job.saved_path = delivered;
    job.staged_path.reset();
  });
  return delivered;
}

void discard_job(JobTable& table, const std::string& job_id, const std::string& staged_dir) {
  std::lock_guard save(table.save_lock);
  std::optional<std::string> staged;
  {
    std::lock_guard lk(table.jobs_lock);
    auto it = table.JOBS.find(job_id);
    if (it == table.JOBS.end()) return;
    staged = std::exchange(it->second.staged_path, std::nullopt);
    it->second.hold = false;
    // A job still running removes its copy itself when it ends.
    it->second.discarded = true;
  }
  if (staged) detail::shred_staged(staged_dir, *staged);
}

}  // namespace sidecar
