#pragma once
// Scratch directories: private folders in the system temporary directory
// (TMPDIR) where raw uploads are processed, named "quorv_" + the owning
// process id + "_" + a random suffix, mode 0700.
//
// The registry of this process's own scratch directories (OUR_WORKDIRS, their
// real paths) and the sweep are guarded by one process-wide lock
// (WORKDIR_LOCK), so a directory created while a sweep runs is registered
// before the sweep can see it. All functions are thread-safe and never throw,
// except new_workdir.
#include <string>

namespace sidecar::detail {

// "quorv_" + this process's id + "_".
std::string workdir_prefix();

// A fresh scratch directory (mode 0700, secure creation) in the system
// temporary directory; returns its real path, registered as ours. Throws
// std::system_error when it cannot be made.
std::string new_workdir();

// Deletes every entry of the directory as a file, then the directory; the
// first failure ends the shredding silently. Always drops the path from the
// registry.
void shred_workdir(const std::string& path);

// Removes the directory with its whole contents, ignoring errors, and drops it
// from the registry (for scratch directories that may hold sub-folders).
void remove_workdir(const std::string& path);

// Removes every registered scratch directory with its whole contents,
// ignoring errors, and empties the registry: the orderly exit's last step, so
// the raw uploads of runs still going when the grace period ends do not
// outlive the process.
void shred_all_workdirs();

// Whether `path`'s real path is in the registry.
bool is_our_workdir(const std::string& path);

// Signal 0: false only when there is no such process; any other failure
// (such as permission denied) counts as alive.
bool pid_alive(int pid);

// True when now - the path's modification time > seconds; false when the path
// cannot be examined.
bool older_than(const std::string& path, double seconds);

// Removes scratch directories left by processes that are gone (see
// workdir.cpp for the rules). When it spared a live foreign directory it runs
// again 10 seconds later on a background thread, until none remains. Any
// failure ends it silently.
void sweep_stale_workdirs();

}  // namespace sidecar::detail
