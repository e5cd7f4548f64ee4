/*
 * Turns the words after "redact" into a CliOptions, or into an exit status once the message for it
 * has been printed. CLI11 first fills the fields bound to the options; parse_cli then loads the
 * --items list, converts --skip and splits the --add values inside the same try block, so a bad
 * value found late ends in the usage status just as a bad flag does. amend_items is a separate
 * step: it packs the --add and --keep values into a function that edits a list of items, and it
 * needs nothing else from the parser.
 */
#include "sidecar/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/unicode.h"
#include "sidecar/cli.h"
#include "sidecar/file_driver.h"

#ifndef SIDECAR_VERSION
#define SIDECAR_VERSION "unknown"
#endif

namespace sidecar {
namespace {

constexpr const char* kDescription =
    "Redacts text, Markdown, Word (.docx) and PDF files on this machine, with the engine of the\n"
    "sidecar service: each copy is the one POST /redact_file would deliver for the same file and\n"
    "settings. Copies are named like the service's (\"letter (redacted).md\", \"letter (safe copy).md\"\n"
    "in pseudo mode, a number added when the name is taken) and never replace a file.";

constexpr const char* kFooter = R"(
Examples:
  sidecar redact letter.md                       letter (redacted).md beside it
  sidecar redact --mode pseudo contract.docx     realistic fakes instead of tags
  sidecar redact -r --jobs 4 --out safe/ inbox/  a whole folder, four files at a time
  sidecar redact --list statement.pdf            what would be hidden; writes nothing
  sidecar redact --add 'Project Kestrel:OTHER' --keep 'Acme Pty Ltd' memo.docx
  sidecar redact --items reviewed.json memo.md   apply a reviewed list, no detection
  sidecar redact --json -r inbox/ > report.jsonl one JSON object per file
  printf 'Call Mira Tollan on 0412 345 678.\n' | sidecar redact -

Exit status:
  0    every file delivered (or listed, or nothing to hide in it)
  1    usage error; nothing was run
  2    at least one copy withheld: a value survived the leak gate or the survivor check
  3    at least one file failed: damaged, password-protected, unsupported or too large
  130  interrupted (Ctrl-C): running files stopped, nothing partial left behind
When several apply, the highest of 1-3 is returned.

Files of other kinds met in a folder are listed as skipped, and so are earlier copies
("... (redacted).md"). Progress, finished files and the summary go to standard error;
standard output carries only the redacted text of "-", the --list listing or --json.)";

// Failure to open is thrown as a CLI11 error, so that parse_cli's first handler prints it and
// returns kExitUsage.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CLI::ValidationError("--items", "cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool type_name(std::string_view s) {
  // The cast to unsigned char matters: std::isalpha and std::isalnum are undefined for negative
  // values, which a plain char holding a UTF-8 byte may have.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::ranges::all_of(s, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string folded(std::string_view s) { return platform::lower(platform::trim(s)); }

int default_jobs() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is not known, and that becomes 1; 2 cores give 2
  // jobs, 16 give 4.
  return static_cast<int>(std::clamp(n == 0 ? 1u : n, 1u, 4u));
}

}  // namespace

std::pair<std::string, std::string> split_added(const std::string& arg) {
  const std::size_t colon = arg.rfind(':');
  // Splitting at the last colon lets a value hold colons itself: "a:b:email" gives ("a:b",
  // "EMAIL"). "Meet 10:30" stays whole as OTHER because "30" does not start with a letter, and
  // ":EMAIL" stays whole because no value would be left before the colon.
  if (colon != std::string::npos && colon > 0 && type_name(std::string_view(arg).substr(colon + 1)))
    return {arg.substr(0, colon), platform::upper(std::string_view(arg).substr(colon + 1))};
  return {arg, "OTHER"};
}

ItemsAmend amend_items(const std::vector<std::pair<std::string, std::string>>& add,
                       const std::vector<std::string>& keep) {
  if (add.empty() && keep.empty()) return {};
  std::vector<std::string> kept;
  for (const std::string& k : keep) kept.push_back(folded(k));
  // Both lists are captured by copy, so the function stays valid after the caller's vectors are
  // gone. Calls only read them and work on their own `items`, which is what allows several threads
  // to run it at once.
  return [add, kept](Json items) {
    Json out = Json::array();
    for (Json& it : items) {
      const std::string t = it.contains("text") && it["text"].is_string() ? folded(it["text"].get<std::string>()) : "";
      // The search goes one way: keeping "Acme Pty Ltd" drops the item "acme", but an item "Acme
      // Pty Ltd Sydney" stays. An empty text must be ruled out first, since find("") succeeds in
      // every string; items without a string text therefore stay in the list.
      const bool keep_it = !t.empty() && std::ranges::any_of(kept, [&](const std::string& k) {
        return k.find(t) != std::string::npos;
      });
      if (!keep_it) out.push_back(std::move(it));
    }
    // Appended after the filter, so a kept value never removes an added one: with "Acme" added and
    // "Acme Pty Ltd" kept, the added "Acme" item remains.
    for (const auto& [value, type] : add) out.push_back(Json{{"text", value}, {"type", type}});
    return out;
  };
}

ParsedCli parse_cli(const std::vector<std::string>& args) {
  CliOptions o;
  // Set before parsing because CLI11 leaves a bound variable alone when its option is not given.
  o.jobs = default_jobs();
  std::vector<std::string> skip, add;
  std::string& items_file = o.items_file;

  CLI::App app(kDescription, "sidecar redact");
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("sidecar ") + SIDECAR_VERSION);
  app.add_option("PATH", o.paths, "files, folders, or - for text on standard input (redacted text on standard output)")
      ->required();
  app.add_flag("-r,--recursive", o.recurse, "go into the folders of folders");
  app.add_option("--mode", o.mode, "tag: values become [TYPE] tags or black boxes; pseudo: consistent realistic fakes")
      ->check(CLI::IsMember({"tag", "pseudo"}))
      ->default_str("tag");
  app.add_option("-o,--out", o.out_dir, "write the copies into DIR (made when missing; a folder's sub-folders are kept)")
      ->type_name("DIR");
  app.add_option("--skip", skip, "types to leave visible, e.g. --skip ORGANIZATION,EMAIL (fresh detection only)")
      ->delimiter(',')
      ->type_name("TYPE,...");
  app.add_option("--items", items_file,
                 "apply this JSON list of {\"text\",\"type\"} instead of detecting (as the review screen sends it)")
      ->type_name("FILE");
  // A vector option would otherwise go on taking the words that follow it, so in "--add X
  // memo.docx" the file would become a second value. With extra arguments off, each --add takes
  // one value and is repeated for more; --keep needs the same.
  app.add_option("--add", add, "also hide VALUE (repeatable); TYPE defaults to OTHER")
      ->type_name("VALUE[:TYPE]")
      ->allow_extra_args(false);
  app.add_option("--keep", o.keep, "leave VALUE visible even when detected (repeatable)")
      ->type_name("VALUE")
      ->allow_extra_args(false);
  app.add_flag("--gate", o.gate, "turn the PDF leak gate on: every saved PDF copy is read back, pixels included");
  app.add_option("-j,--jobs", o.jobs, "files redacted at once (default: cores, at most 4)")->check(CLI::Range(1, 64));
  app.add_flag("--list", o.list, "detect only: print each value, its type and count per file; write nothing");
  app.add_flag("--json", o.json, "print one JSON object per file on standard output");
  app.add_flag("-q,--quiet", o.quiet, "print nothing but errors");
  // The empty group name keeps the flag out of the help text while it is still accepted.
  app.add_flag("--progress-lines", o.progress_lines)->group("");

  // The first entry stands in for the program name, which CLI11 does not parse as an argument. The
  // other pointers borrow from `args`, which must stay unchanged until parse returns.
  std::vector<const char*> argv{"sidecar redact"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    if (o.paths.size() > 1 && std::ranges::count(o.paths, "-"))
      throw CLI::ValidationError("PATH", "- (standard input) cannot be given with other paths");
    if (!items_file.empty()) o.items = parse_items_form(slurp(items_file));
    o.skip = parse_skip(Json(skip));
    for (const std::string& a : add) {
      auto pair = split_added(a);
      // Checked after the split, so that " :EMAIL", whose value part is only a space, is refused
      // as well as an empty argument.
      if (platform::trim(std::string_view(pair.first)).empty()) throw CLI::ValidationError("--add", "an empty value");
      o.add.push_back(std::move(pair));
    }
    // Only equal values, ignoring case and outer white space, are refused as a contradiction; a
    // value that merely lies inside a kept one passes.
    for (const std::string& k : o.keep)
      for (const auto& [value, type] : o.add)
        if (folded(k) == folded(value)) throw CLI::ValidationError("--keep", "'" + k + "' is also given to --add");
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive here as exceptions. app.exit prints the text that belongs
    // to the exception and returns 0 for those two; CLI11's various error codes are all folded
    // into kExitUsage.
    const int status = app.exit(e);
    return {std::nullopt, status == 0 ? 0 : kExitUsage};
  } catch (const HttpError& e) {
    // The service's own refusal of a bad list or type name.
    const Json& d = e.detail();
    std::fprintf(stderr, "sidecar redact: %s\nRun with --help for more information.\n",
                 d.is_string() ? d.get<std::string>().c_str() : d.dump().c_str());
    return {std::nullopt, kExitUsage};
  }
  return {std::move(o), 0};
}

}  // namespace sidecar
