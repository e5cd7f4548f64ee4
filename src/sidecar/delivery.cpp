/*
 * Moves a job's staged copy to the user's folder, or shreds it on discard. save_job reads the job
 * under jobs_lock, picks the folder with batch_dir, lets validate_replace decide whether an
 * earlier copy may be overwritten, and has deliver_staged do the move; only then does it record
 * the saved path. save_lock is held throughout, so the staged path read at the start cannot be
 * taken by another save or a discard while files are being moved, and jobs_lock need not be held
 * during that work.
 */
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

// Counted in code points, not bytes, because the cut is made on the UTF-32 text and so never
// splits a character's encoding.
constexpr std::size_t kMaxBatchName = 120;

[[noreturn]] void throw_errno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

HttpError refusal(int status, const char* error, const char* code) {
  return HttpError(status, Json{{"error", error}, {"code", code}});
}

// Anything short of an explicit boolean true counts as not passed: no result, no gate object, no
// "ok", or an "ok" of another type.
bool gate_ok(const JobResult& result) {
  if (!result || !result->is_object()) return false;
  auto gate = result->find("gate");
  if (gate == result->end() || !gate->is_object()) return false;
  auto ok = gate->find("ok");
  return ok != gate->end() && ok->is_boolean() && ok->get<bool>();
}

// Whether `path` lies inside the folder `dir` (both real paths).
bool inside(const std::string& path, const std::string& dir) {
  // The separator test keeps "/c/staged2/x" from counting as inside "/c/staged".
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

namespace detail {

std::string batch_dir(const std::string& folder, const std::string& name) {
  std::u32string s = platform::to_u32(name);
  std::erase(s, U'\0');
  s = std::u32string(platform::trim(std::u32string_view(s)));
  // "2024/Q1: tax" is cut to "Q1: tax" and then becomes "Q1_ tax". A name ending in a slash leaves
  // nothing, so the copy goes into `folder` itself.
  if (std::size_t slash = s.rfind(U'/'); slash != std::u32string::npos) s = s.substr(slash + 1);
  for (char32_t& c : s)
    if (c == U'/' || c == U'\\' || c == U':') c = U'_';
  s = std::u32string(platform::trim(std::u32string_view(s)));
  // "." and ".." must be caught here, as they would name the folder itself or its parent.
  if (s.empty() || s == U"." || s == U"..") return folder;

  const std::string leaf = platform::to_utf8(std::u32string_view(s).substr(0, kMaxBatchName));
  const fs::path candidate = fs::path(folder) / leaf;
  // A link, or anything that leads elsewhere, is never followed out of the folder.
  if (platform::real_path(candidate.string()) !=
      (fs::path(platform::real_path(folder)) / leaf).string())
    return folder;
  std::error_code ec;
  // symlink_status looks at the entry itself rather than at a link's target, so a dangling link is
  // not mistaken for a free name.
  const fs::file_status st = fs::symlink_status(candidate, ec);
  if (st.type() == fs::file_type::not_found) {
    fs::create_directories(candidate, ec);
    if (ec || !platform::is_dir(candidate.string())) return folder;
  } else if (st.type() != fs::file_type::directory) {
    return folder;  // a file of that name: deliver beside it, not into it
  }
  return candidate.string();
}

std::optional<std::string> validate_replace(const std::string& path, const std::string& save_folder,
                                            const std::set<std::string>& delivered) {
  if (path.empty()) return std::nullopt;
  const fs::path expanded(platform::expand_user(path));
  std::error_code ec;
  // A link is refused because its own type is tested, not that of the file it points to. A missing
  // file fails the same test.
  if (fs::symlink_status(expanded, ec).type() != fs::file_type::regular) return std::nullopt;
  const std::string file_name = expanded.filename().string();
  bool labelled = false;
  for (const auto& [mode, label] : DELIVERABLE_LABELS)
    labelled = labelled || file_name.find(" (" + label + ")") != std::string::npos;
  if (!labelled) return std::nullopt;
  // Only the parent is resolved; the last part is already known not to be a link. The result has
  // the same real-path form as the entries of `delivered`, which the lookup below depends on.
  const fs::path folder(platform::real_path(expanded.parent_path().string()));
  const std::string target = (folder / file_name).string();
  if (delivered.count(target)) return target;
  // Within the save folder, or in a batch folder of it that is a folder and
  // not a link to elsewhere.
  const fs::path save(platform::real_path(save_folder));
  if (folder == save) return target;
  // The parent is tested as the user gave it, before resolving, because a resolved path would no
  // longer show that the batch folder is a link.
  if (folder.parent_path() == save &&
      fs::symlink_status(expanded.parent_path(), ec).type() == fs::file_type::directory)
    return target;
  return std::nullopt;
}

std::string deliver_staged(const std::string& staged, const std::string& folder,
                           const std::optional<std::string>& replace) {
  if (replace) {
    try {
      platform::replace_file(staged, *replace);
      return *replace;
    } catch (const std::system_error&) {
      // Without the staged file there is nothing left to publish, so the error goes to the caller;
      // otherwise control falls through to a fresh name.
      if (!platform::exists(staged)) throw;
      // The target's folder is not usable: make a fresh copy in `folder`.
    }
  }
  const std::string final_name = fs::path(staged).filename().string();
  // The callback offers a name for each number it is asked for, so a taken name leads to another
  // one instead of an overwrite.
  return platform::publish_file(folder, [&](int n) { return numbered_name(final_name, n); },
                                platform::FileContent{.move_from = staged});
}

}  // namespace detail

std::string save_job(JobTable& table, const std::string& job_id, const SaveRequest& req,
                     const std::string& staged_dir, const std::string& downloads) {
  std::lock_guard save(table.save_lock);
  std::optional<std::string> staged, saved;
  bool ok = false;
  {
    // Held just long enough to copy what is needed; the file work below runs without it, so other
    // users of the job table are not blocked by a slow disk.
    std::lock_guard lk(table.jobs_lock);
    auto it = table.JOBS.find(job_id);
    if (it == table.JOBS.end()) throw refusal(404, "job not found", "no_job");
    staged = it->second.staged_path;
    saved = it->second.saved_path;
    ok = gate_ok(it->second.result);
  }
  // The order of these checks decides the answer: a saved job repeats its path even though its
  // staged path is gone, and a failed gate is reported only when there is a copy it applies to.
  if (saved) return *saved;
  if (staged && !ok) throw refusal(409, "this copy did not pass its safety check", "gate_failed");
  if (!staged) throw refusal(409, "this run produced no copy to save", "nothing_to_save");
  if (!platform::exists(*staged))
    throw refusal(410, "the finished copy is no longer available", "staging_gone");

  const std::string save_folder = detail::save_dir(req.save_dir, downloads);
  const std::string folder = detail::batch_dir(save_folder, req.batch_folder);
  std::optional<std::string> replace =
      detail::validate_replace(req.replace_path, save_folder, table.delivered);
  // A staged copy also carries the label; replacing one would hand back a path
  // that shredding removes a moment later.
  if (replace && inside(platform::real_path(*replace), platform::real_path(staged_dir)))
    replace.reset();
  std::string delivered;
  try {
    delivered = detail::deliver_staged(*staged, folder, replace);
  } catch (const std::system_error& e) {
    // A staged copy that still exists means the destination failed, so the user can choose another
    // folder and retry. If it has vanished, a "no such file" error becomes 410.
    if (platform::exists(*staged))
      throw refusal(422, "the save folder can't be reached \u2014 check it and try again",
                    "save_dir_unavailable");
    if (e.code() == std::errc::no_such_file_or_directory)
      throw refusal(410, "the finished copy is no longer available", "staging_gone");
    throw;
  }
  // Recorded so that a later save may replace this copy even when it lies outside the save folder
  // chosen then.
  table.delivered.insert(platform::real_path(delivered));
  detail::shred_staged(staged_dir, *staged);
  // Both fields change in one update, so a repeated save finds the saved path and a later discard
  // finds nothing to shred.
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
    // Taking the path out under the lock means a repeated discard finds none and shreds nothing,
    // and a later save of an unsaved job is answered with nothing_to_save.
    staged = std::exchange(it->second.staged_path, std::nullopt);
    it->second.hold = false;
    // A job still running removes its copy itself when it ends.
    it->second.discarded = true;
  }
  if (staged) detail::shred_staged(staged_dir, *staged);
}

}  // namespace sidecar
