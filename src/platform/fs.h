#pragma once
// File-system services the service needs beyond std::filesystem: real paths in
// the sense of "resolve what exists", private directories with exact modes,
// secure temporary directories, modification times and quiet removal.
//
// Paths are UTF-8 (or raw bytes) std::strings. Functions that can fail report
// it as stated per function: std::system_error, an empty optional, or false.
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The absolute path with every symbolic link of its existing leading part
// resolved and "." / ".." removed; the part that does not exist is kept as
// written. Never fails: when nothing can be resolved the lexical absolute
// form is returned.
std::string real_path(const std::string& path);

// The user's home directory: HOME when set and non-empty, else the password
// database's entry, else "/".
std::string home_dir();

// `path` with a leading "~" (alone or followed by "/") replaced by home_dir();
// anything else unchanged.
std::string expand_user(const std::string& path);

// The system temporary directory: TMPDIR, TEMP or TMP when set and non-empty,
// else "/tmp". Read at every call.
std::string temp_dir();

// Creates `path` with exactly `mode` (umask does not apply), creating missing
// parents with default permissions. An existing directory is left as it is.
// Throws std::system_error when the directory cannot be made.
void make_dirs(const std::string& path, unsigned mode);

// Creates the one directory `path` with exactly `mode`; its parent must
// exist (a folder that was removed is never recreated with default
// permissions on the way). An existing directory is left as it is. Throws
// std::system_error.
void make_dir(const std::string& path, unsigned mode);

// A new directory `parent`/`prefix` + random suffix, created atomically with
// mode 0700 (mkdtemp). Returns its path. Throws std::system_error.
std::string make_temp_dir(const std::string& parent, const std::string& prefix);

// Removes `path` with all its contents; a symbolic link is removed, never
// followed. Every error is ignored: an entry that cannot be removed stays,
// with the folders that hold it, and everything else still goes.
void remove_all_quiet(const std::string& path) noexcept;

// Seconds since the epoch of the modification time of `path` (links followed);
// nullopt when it cannot be examined.
std::optional<double> mtime_seconds(const std::string& path);

// Whether `path` exists (links followed, so a dangling link does not).
bool exists(const std::string& path);

// Whether `path` is a directory (links followed).
bool is_dir(const std::string& path);

// Whether `path` itself is a symbolic link.
bool is_symlink(const std::string& path);

// The permission bits of `path` (links followed); nullopt when it cannot be
// examined.
std::optional<unsigned> file_mode(const std::string& path);

// What a published file holds: either a writer that fills the new file
// through its open descriptor (throwing std::system_error on failure), or an
// existing file that is moved (renamed, or copied and removed across file
// systems).
struct FileContent {
  std::function<void(int fd)> write;
  std::string move_from;
};

// How many names publish_file tries before it gives up.
inline constexpr int kMaxPublishNames = 10000;

// Publishes a complete new file in `dir` under the first free name of
// name_for(1), name_for(2), ... (at most kMaxPublishNames), and returns its
// path. A name is taken when anything at all is there, a dangling link
// included; nothing is ever replaced, also when another process creates a
// name meanwhile. No partial file is ever visible: the content goes into an
// unnamed file in `dir` (O_TMPFILE) that is linked in place once complete
// and flushed; where the file system lacks unnamed files, into a hidden
// temporary file (".sidecar-" + random) taken to its name by an exclusive
// rename and removed on failure. A moved file on the same file system is
// renamed exclusively. The file gets exactly `mode`. Throws
// std::system_error (EEXIST when every name is taken); on failure nothing
// new remains in `dir` and a file to move is still in place.
std::string publish_file(const std::string& dir, const std::function<std::string(int n)>& name_for,
                         const FileContent& content, unsigned mode = 0600);

// Moves the file `from` over the existing file `target` in one atomic step:
// a rename, or across file systems a complete copy published beside the
// target under a hidden name and renamed over it. Throws std::system_error;
// then `target` is unchanged and `from` still in place.
void replace_file(const std::string& from, const std::string& target);

}  // namespace platform
