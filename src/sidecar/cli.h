#pragma once
// `sidecar redact [OPTIONS] PATH...`: the file driver from the command line,
// in this process, without the HTTP service and without a port.
//
// Each file goes through the very driver that POST /redact_file runs
// (do_redact_file), so its copy is the one the service would deliver for the
// same file and settings; only where the copy goes differs (beside the input,
// or into --out), always under the service's collision-safe names, never
// replacing a file. Several files run at once (--jobs) within the memory
// budget that the service's runs share. A PDF run takes its process's PDF
// lock for the whole run, so with more than one job each PDF runs in a child
// process of the same program (cli_child.h), beside the text and .docx files
// that run in this one.
//
//   sidecar redact letter.md contract.docx scan.pdf
//   sidecar redact -r --jobs 4 --out redacted/ inbox/
//   printf 'Call Mira on 0412 345 678' | sidecar redact -
//
// The options and their parsing are cli_options.h; progress and the
// finished-file lines cli_progress.h.
#include <string>
#include <vector>

namespace sidecar {

// Exit statuses; when several apply, the highest of 1-3 wins and an
// interruption overrides them all.
inline constexpr int kExitDelivered = 0;    // every file delivered (or listed, or nothing to hide)
inline constexpr int kExitUsage = 1;        // usage error: nothing was run
inline constexpr int kExitWithheld = 2;     // a copy was withheld: a value survived its check
inline constexpr int kExitFailed = 3;       // a file failed: damaged, encrypted, unsupported, too large
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM; nothing partial was left

// Runs the command; args are the words after "redact". Prints to standard
// output only what was asked for (the redacted text of "-", --list, --json)
// and everything else to standard error. Installs its own SIGINT and SIGTERM
// handlers; call it once, from main, before any other thread exists.
int redact_command(const std::vector<std::string>& args);

}  // namespace sidecar
