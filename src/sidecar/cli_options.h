#pragma once
// The options of `sidecar redact`, parsed with CLI11, and the user's own
// additions and exceptions (--add, --keep) as a change to the items a run
// applies.
//
// Thread-safety: parse_cli runs once on the main thread; the ItemsAmend that
// amend_items returns may run on several threads at once.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sidecar/redact_text.h"

namespace sidecar {

struct CliOptions {
  std::vector<std::string> paths;  // files, directories, or "-" alone
  bool recurse = false;
  std::string mode = "tag";
  std::string out_dir;                                   // empty: beside each input
  std::set<std::string> skip;                            // upper-cased types left visible
  std::string items_file;                                // --items FILE as given
  std::optional<Json> items;                             // the list FILE holds
  std::vector<std::pair<std::string, std::string>> add;  // value, type
  std::vector<std::string> keep;
  bool gate = false;
  int jobs = 1;
  bool list = false;
  bool json = false;
  bool quiet = false;
  // Hidden: stages as progress lines on standard error (cli_child.h), for
  // the parent of a child run.
  bool progress_lines = false;
};

// The outcome of parsing: the options, or the status to exit with at once
// (0 after --help or --version, kExitUsage for an error), whose text
// parse_cli has already printed.
struct ParsedCli {
  std::optional<CliOptions> options;
  int exit_status = 0;
};

// Parses the words after "redact". --items FILE is read and checked here
// (the service's messages for a list that is not JSON or not a list), and so
// is --skip (the service's limits on type names).
ParsedCli parse_cli(const std::vector<std::string>& args);

// "VALUE:TYPE" -> (VALUE, TYPE upper-cased) when the part after the last
// colon is a type name (letters, digits and "_", starting with a letter);
// else (the whole text, "OTHER").
std::pair<std::string, std::string> split_added(const std::string& arg);

// The change --add and --keep make to the items a run applies: every item
// whose text equals a kept value, or lies inside one, is dropped (compared
// case-insensitively, white space at the ends ignored), then the added values
// are appended as {text, type}. Empty (no change) when both lists are.
ItemsAmend amend_items(const std::vector<std::pair<std::string, std::string>>& add,
                       const std::vector<std::string>& keep);

}  // namespace sidecar
