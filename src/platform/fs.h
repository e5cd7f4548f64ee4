#pragma once
// File-system services the service needs beyond std::filesystem: real paths in
// the sense of "resolve what exists", private directories with exact modes,
// secure temporary directories, modification times and quiet removal.
//
// Paths are UTF-8 (or raw bytes) std::strings. Functions that can fail report
// it as stated per function: std::system_error, an empty optional, or false.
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

}  // namespace platform
