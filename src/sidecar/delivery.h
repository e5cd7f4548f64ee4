#pragma once
// Delivery of finished copies: a job's staged copy reaches the user's folders
// only when the user saves it, under a name that never overwrites an
// unrelated file, optionally in a batch subfolder or over the copy the user
// saved earlier; discarding shreds it.
//
// A delivered file becomes visible under its final name only complete, and
// never replaces anything but an earlier copy the user asked to replace
// (platform::publish_file, platform::replace_file). It keeps the staged
// copy's mode (0600).
//
// Thread-safety: save_job and discard_job hold the table's save_lock from
// start to end (before jobs_lock), so a double-clicked Save can never move one
// file twice and a discard never removes a file in the middle of a save.
#include <optional>
#include <set>
#include <string>

#include "sidecar/jobs.h"

namespace sidecar {

// The form fields of POST /jobs/{job_id}/save; empty means absent.
struct SaveRequest {
  std::string save_dir;
  std::string replace_path;
  std::string batch_folder;
};

// POST /jobs/{job_id}/save: delivers the job's staged copy and returns the
// saved path; a job saved before answers its saved path again. Throws
// HttpError: 404 no_job, 409 gate_failed or nothing_to_save, 410
// staging_gone, 422 "save_dir is not a directory" or save_dir_unavailable
// (the copy stays staged). Any other file-system failure propagates.
std::string save_job(JobTable& table, const std::string& job_id, const SaveRequest& req,
                     const std::string& staged_dir, const std::string& downloads);

// POST /jobs/{job_id}/discard: shreds the job's staged copy and clears its
// hold. Unknown ids and repeated discards are fine; a saved copy stays where
// it was saved.
void discard_job(JobTable& table, const std::string& job_id, const std::string& staged_dir);

namespace detail {

// The batch subfolder `name` inside `folder`, created when missing; `folder`
// itself for a blank or unusable name (".", "..", a name whose folder is a
// link or not a folder, a folder that cannot be made). `name` is text from
// the user, never a path: only its part after the last "/" is used.
std::string batch_dir(const std::string& folder, const std::string& name);

// The earlier saved copy to replace: the real path of `path` (a leading "~"
// expanded) when it is an existing regular file, not a link, whose name
// holds " (redacted)" or " (safe copy)", and that lies directly in
// `save_folder`, in a batch folder directly in it, or is among `delivered`
// (the real paths of copies this service delivered); nullopt otherwise.
// Never throws.
std::optional<std::string> validate_replace(const std::string& path, const std::string& save_folder,
                                            const std::set<std::string>& delivered);

// Moves `staged` into `folder` under a fresh unique name, or over `replace`
// when given (falling back to a fresh name in `folder` when the target's
// folder cannot take it). Returns the delivered path. Throws std::system_error; when it does,
// either `staged` is still in place or it was gone before the move.
std::string deliver_staged(const std::string& staged, const std::string& folder,
                           const std::optional<std::string>& replace);

}  // namespace detail
}  // namespace sidecar
