/*
 * Turns the paths of the command line into Input records and renders what became of each as text
 * or JSON. gather_inputs expands folders through add_folder, which marks files that are not to run
 * with a skip_reason instead of dropping them, so they still appear in the results. The functions
 * after it take an Input with its Outcome, or the run's Tally, and build strings without printing
 * anything. status_word and status_of are inverses over the Status values, so a status written
 * into JSON can be read back.
 */
#include "sidecar/cli_batch.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "sidecar/cli_progress.h"
#include "sidecar/config.h"
#include "sidecar/file_driver.h"
#include "sidecar/staging.h"

namespace fs = std::filesystem;

namespace sidecar {
namespace {

// The label counts anywhere in the stem, so words added after its closing bracket do not hide it;
// the space and both brackets must be there.
bool is_deliverable_name(const std::string& name) {
  const std::string stem = detail::split_ext(name).first;
  for (const auto& [mode, label] : DELIVERABLE_LABELS)
    if (stem.find(" (" + label + ")") != std::string::npos) return true;
  return false;
}

// The files of folder `root` (its sub-folders too with -r), sorted, with the
// copy's folder of each: beside it, or the same sub-folder of --out. The
// --out folder itself is never entered.
void add_folder(const CliOptions& o, const fs::path& root, std::vector<Input>& out) {
  // Resolved once so that the folder is recognised under another spelling of its path. It stays
  // empty without --out, and the walk tests for that before comparing.
  const std::string out_real = o.out_dir.empty() ? "" : platform::real_path(o.out_dir);
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    if (e.is_directory()) {
      // This affects only the next increment, so it has to be set while the iterator still stands
      // on the folder.
      if (!o.recurse || (!out_real.empty() && platform::real_path(e.path().string()) == out_real))
        it.disable_recursion_pending();
      continue;
    }
    if (e.is_regular_file()) files.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes the order repeatable from run to
  // run.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    Input in{f.string(), "", ""};
    // With root inbox and --out redacted, inbox/a/b.md gives rel "a" and the folder redacted/a. A
    // file directly in root gives ".", which lexically_normal then removes.
    const fs::path rel = f.parent_path().lexically_relative(root);
    in.out_dir = o.out_dir.empty() ? f.parent_path().string() : (fs::path(o.out_dir) / rel).lexically_normal().string();
    const std::string name = f.filename().string();
    // The kind is tested first, so a file that fails both tests is reported as an unsupported
    // kind.
    if (file_kind(name).empty())
      in.skip_reason = "not a kind sidecar reads";
    else if (is_deliverable_name(name))
      in.skip_reason = "already a redacted copy";
    out.push_back(std::move(in));
  }
}

std::string leak_text(const std::vector<std::string>& leaks) {
  std::string out;
  for (const std::string& l : leaks) out += (out.empty() ? "" : ", ") + l;
  return out;
}

// Counts entries, not occurrences: a value found five times adds one here. Two entries of type A
// and one of type B give "2 A, 1 B", ordered by type name because the map is sorted.
std::string values_text(const Json& values) {
  std::map<std::string, int> by_type;
  for (const Json& v : values) by_type[v.value("type", "")] += 1;
  std::string out;
  for (const auto& [type, n] : by_type) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + type;
  return out;
}

}  // namespace

// Repeats are kept: a file named twice, or named and also found in a folder, gives two inputs. The
// skip rules apply only to files found in folders, so an earlier redacted copy named directly does
// run.
std::vector<Input> gather_inputs(const CliOptions& o) {
  std::vector<Input> out;
  for (const std::string& p : o.paths) {
    if (p == "-") {
      out.push_back(Input{"-", "", ""});
    } else if (platform::is_dir(p)) {
      add_folder(o, fs::path(p), out);
    } else {
      // A named file runs whatever its kind: an unsupported one fails with the
      // service's message, as an upload would.
      const fs::path parent = fs::path(p).parent_path();
      // A bare file name has an empty parent path, which becomes "." so that the copy's folder is
      // never blank.
      out.push_back(Input{p, o.out_dir.empty() ? (parent.empty() ? "." : parent.string()) : o.out_dir, ""});
    }
  }
  return out;
}

// These words are also what status_of matches, so changing one changes the JSON and its reading
// together.
const char* status_word(Status s) {
  switch (s) {
    case Status::delivered: return "delivered";
    case Status::clean: return "clean";
    case Status::listed: return "listed";
    case Status::withheld: return "withheld";
    case Status::failed: return "failed";
    case Status::skipped: return "skipped";
    case Status::cancelled: return "cancelled";
  }
  return "";
}

// A new Status has to be added to this list as well, or its word reads back as failed.
Status status_of(const std::string& word) {
  for (Status s : {Status::delivered, Status::clean, Status::listed, Status::withheld, Status::failed,
                   Status::skipped, Status::cancelled})
    if (word == status_word(s)) return s;
  return Status::failed;
}

std::string shown_path(const Input& in) { return in.path == "-" ? "(standard input)" : in.path; }

// The finished-file line of standard error.
std::string finished_line(const Input& in, const Outcome& r) {
  std::string line = std::string(status_word(r.status)) + "  " + shown_path(in);
  switch (r.status) {
    case Status::delivered:
      // A delivered outcome may have no output path, in which case the arrow is left out.
      if (!r.output.empty()) line += " -> " + r.output;
      line += "  (" + (r.values.empty() ? std::string("no values") : values_text(r.values)) + ", " +
              human_seconds(r.seconds) + ")";
      break;
    case Status::clean: line += "  nothing to hide; no copy written"; break;
    case Status::listed:
      line += "  " + std::to_string(r.values.size()) + " values (" + human_seconds(r.seconds) + ")";
      break;
    case Status::withheld: line += "  " + r.message + ": " + leak_text(r.leaks); break;
    case Status::failed:
    case Status::skipped: line += "  " + r.message; break;
    case Status::cancelled: line += "  stopped; nothing written"; break;
  }
  return line;
}

// Fields without a value are written as null, so the keys stay the same for every file. Seconds
// are rounded to milliseconds: 1.23456 becomes 1.235. A withheld copy leaves errors empty, since
// its status and leaks already tell the story.
Json outcome_json(const Input& in, const Outcome& r) {
  Json j{{"input", shown_path(in)},
         {"output", r.output.empty() ? Json(nullptr) : Json(r.output)},
         {"kind", r.kind},
         {"status", status_word(r.status)},
         {"values", r.values},
         {"gate", r.gate.is_null() ? Json(nullptr) : r.gate},
         {"leaks", r.leaks},
         {"seconds", std::round(r.seconds * 1000) / 1000},
         {"errors", r.message.empty() || r.status == Status::withheld ? Json::array() : Json::array({r.message})}};
  // No other field carries the redacted text, so it is added only where standard input was
  // delivered.
  if (in.path == "-" && r.status == Status::delivered) j["redacted"] = r.redacted;
  return j;
}

// --list on standard output: the file, then one line per value.
std::string listing(const Input& in, const Outcome& r) {
  std::string out = shown_path(in) + "\n";
  for (const Json& v : r.values)
    out += "  " + std::to_string(v.value("count", 0)) + "\t" + v.value("type", "") + "\t" + v.value("value", "") + "\n";
  return out;
}

std::string summary(const Tally& t, bool list, double seconds) {
  auto n = [&](Status s) {
    // Looked up with find because the tally is const; a status that never occurred counts as 0.
    auto it = t.files.find(s);
    return it == t.files.end() ? 0 : it->second;
  };
  // A --list run writes no copies, so it reports the listed count in place of delivered and
  // withheld.
  std::string line = list ? std::to_string(n(Status::listed)) + " listed"
                           : std::to_string(n(Status::delivered)) + " delivered, " +
                                 std::to_string(n(Status::withheld)) + " withheld";
  line += ", " + std::to_string(n(Status::failed)) + " failed, " + std::to_string(n(Status::skipped)) + " skipped";
  if (n(Status::clean)) line += ", " + std::to_string(n(Status::clean)) + " with nothing to hide";
  if (n(Status::cancelled)) line += ", " + std::to_string(n(Status::cancelled)) + " stopped";
  line += " in " + human_seconds(seconds) + ".";
  // Each type adds its own trailing comma, as in " A 3, B 1,", and pop_back removes the last. The
  // emptiness test ensures there is a comma to remove.
  if (!t.hidden.empty()) {
    line += list ? "\nValues found:" : "\nValues hidden:";
    for (const auto& [type, count] : t.hidden) line += " " + type + " " + std::to_string(count) + ",";
    line.pop_back();
  }
  return line;
}

}  // namespace sidecar
