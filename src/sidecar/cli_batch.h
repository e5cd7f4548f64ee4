#pragma once
// The files of one `sidecar redact` run and what became of each: the inputs
// gathered from the paths given, the outcome of every file, and the ways an
// outcome is shown (the finished-file line, the --json object, the --list
// listing, the summary).
//
// Thread-safety: plain functions over values; any thread.
#include <map>
#include <string>
#include <vector>

#include "sidecar/cli_options.h"

namespace sidecar {

// One file to run, or one to list as skipped.
struct Input {
  std::string path;         // "-" for standard input
  std::string out_dir;      // where its copy goes
  std::string skip_reason;  // set: listed as skipped, never run
};

// The inputs of the paths given, in order: "-" as itself, a file as itself
// (whatever its kind: an unsupported one fails as an upload would), a folder
// as its files, sorted (its sub-folders' too with -r, but never the --out
// folder), those of other kinds and earlier copies marked as skipped. The
// copy of a file found in a folder goes beside it, or into the same
// sub-folder of --out.
std::vector<Input> gather_inputs(const CliOptions& o);

// What became of a file.
enum class Status { delivered, clean, listed, withheld, failed, skipped, cancelled };

// "delivered", "clean", ... as --json writes it, and back (an unknown word is
// a failure).
const char* status_word(Status s);
Status status_of(const std::string& word);

// The outcome of one file.
struct Outcome {
  Status status = Status::failed;
  std::string kind;
  std::string output;             // the copy's path, when one was written
  std::string message;            // why it was withheld, failed or skipped
  std::vector<std::string> leaks;  // survivor lines of a withheld copy
  Json values = Json::array();    // {value, type, count} with a count above 0
  Json gate;                      // the driver's gate object, when it answered
  double seconds = 0;
  std::string redacted;  // standard input's redacted text
};

// The path as shown: "(standard input)" for "-".
std::string shown_path(const Input& in);

// The finished-file line of standard error.
std::string finished_line(const Input& in, const Outcome& r);

// The --json object: input, output, kind, status, values, gate, leaks,
// seconds, errors (and redacted for standard input).
Json outcome_json(const Input& in, const Outcome& r);

// --list on standard output: the file, then "  count<TAB>type<TAB>value" per value.
std::string listing(const Input& in, const Outcome& r);

// The outcomes of a run so far.
struct Tally {
  std::map<Status, int> files;
  std::map<std::string, int> hidden;  // occurrences hidden, by type
};

// The summary of standard error: files by outcome, then values by type.
std::string summary(const Tally& t, bool list, double seconds);

}  // namespace sidecar
