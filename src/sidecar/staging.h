#pragma once
// Names that users supply and that become parts of paths, the default save
// folder, and the per-job staging folders inside the cache where finished
// copies wait to be saved.
//
// Lengths count Unicode code points. Names and paths are UTF-8.
#include <string>
#include <utility>

namespace sidecar::detail {

// A file name of at most 120 code points without path separators: the part
// after the last "/", control characters, bidirectional formatting characters
// and bytes that are not UTF-8 removed, "/", "\" and ":" made "_", trimmed;
// "document" when that leaves nothing, "." or "..". A long name keeps its
// extension unless the extension itself (dot included) is over 16 long.
std::string safe_name(const std::string& name);

// Stem and extension of a file name: the extension begins at the last "."
// when some character other than "." precedes it ("a.tar.gz" -> "a.tar",
// ".gz"; ".bashrc" -> ".bashrc", "").
std::pair<std::string, std::string> split_ext(const std::string& name);

// The n-th name tried for a new file called `name`: the name itself for 1,
// else "stem (n)ext" ("a (redacted).pdf" -> "a (redacted) (2).pdf").
// platform::publish_file takes the first that nothing occupies.
std::string numbered_name(const std::string& name, int n);

// The save folder: `requested` with a leading "~" expanded when non-empty,
// else `downloads`, created (with its parents) when missing. Throws HttpError 422 "save_dir is not a directory" when
// that is not an existing directory.
std::string save_dir(const std::string& requested, const std::string& downloads);

// The staged copy's path: staged_dir/job_id/<file-name part of final_name>,
// the job's folder created with mode 0700 when missing. The writer gives the
// file mode 0600. Throws std::system_error when the folder cannot be made,
// also when staged_dir itself is gone: a wiped cache is never recreated here.
std::string staged_dest(const std::string& staged_dir, const std::string& job_id,
                        const std::string& final_name);

// Removes the folder of a staged copy with everything in it, ignoring errors.
// Does nothing for an empty path, or for a path whose folder is not a job
// folder directly inside `staged_dir`: a wrong path must never cost a user
// folder.
void shred_staged(const std::string& staged_dir, const std::string& staged_path);

}  // namespace sidecar::detail
