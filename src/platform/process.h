#pragma once
// Process services: ids, the signal-0 existence probe, immediate exit, thread
// names, the executable's own path, constant-time comparison and random ids.
// All functions are thread-safe.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

int current_pid();
int parent_pid();

// Sends signal 0 to `pid`: 0 when the process exists and may be signalled,
// else the errno of the failure (ESRCH: no such process; EPERM: it exists but
// belongs to someone else).
int signal_probe(int pid);

// Ends the process at once with `status`: no exit handlers, no destructors.
[[noreturn]] void exit_now(int status);

// Names the calling thread for debuggers and process listings. Linux keeps
// at most 15 bytes of a name, so longer names are cut there.
void set_thread_name(const std::string& name);

// Absolute path of the running program, links resolved; empty when unknown.
std::string executable_path();

// Byte-wise equality whose running time depends only on the lengths, not on
// where the texts differ (for secrets such as bearer tokens).
bool constant_time_equal(std::string_view a, std::string_view b);

// `bytes` bytes from the system's secure random source, as lower-case hex.
// Throws std::system_error when the source fails.
std::string random_hex(std::size_t bytes);

}  // namespace platform
