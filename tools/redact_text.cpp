// redact-text PROPOSALS.json [--dry-run] [--doc DOCUMENT]
//
// A development tool over apply_redaction: redacts a document (the shipped
// sample statement unless --doc names another) with the raw proposal list in
// PROPOSALS.json, prints a summary and one line per value, and, unless
// --dry-run, writes "<tag>.redacted.md" and "<tag>.redactions.json" beside
// the proposals, where <tag> is the proposals' file name without "method_g_"
// and ".raw.json". Exit status: 0 done, 1 failed, 2 bad arguments.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/errors.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The document read when --doc is not given.
constexpr const char* SAMPLE_DOC = SIDECAR_SAMPLE_DOC;

constexpr const char* kUsage = "usage: redact-text PROPOSALS.json [--dry-run] [--doc DOCUMENT]\n";

// Binary mode hands over the bytes as they are, line endings included, so the text that gets
// redacted matches the file exactly.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The explicit flush forces buffered data out while an error, such as a
// full disk, can still be thrown; the stream's destructor would swallow it.
void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The raw proposal list: records with an `items` list of {text, type}.
engine::RawProposals parse_proposals(const std::string& json_text) {
  // Malformed JSON throws here, and main turns that into status 1.
  const ordered_json doc = ordered_json::parse(json_text);
  if (!doc.is_array()) throw std::runtime_error("proposals: expected a list of records");
  engine::RawProposals raw;
  for (const ordered_json& rec : doc) {
    engine::ProposalRecord out;
    // A record without an `items` array is still pushed, with `items` left unset, so raw keeps one
    // entry per input record. An empty array differs: it gives a set but empty list.
    if (rec.is_object() && rec.contains("items") && rec["items"].is_array()) {
      out.items.emplace();
      for (const ordered_json& item : rec["items"]) {
        if (!item.is_object() || !item.contains("text"))
          throw std::runtime_error("proposals: an item without text");
        const ordered_json& t = item["text"];
        // A text that is not a string is used in its JSON spelling, so the number 1200 becomes
        // "1200". A missing or non-string type stays nullopt.
        engine::ProposalItem p{t.is_string() ? t.get<std::string>() : t.dump(), std::nullopt};
        if (item.contains("type") && item["type"].is_string()) p.type = item["type"].get<std::string>();
        out.items->push_back(std::move(p));
      }
    }
    raw.push_back(std::move(out));
  }
  return raw;
}

// Pads by code points, not bytes, so accented letters don't shift the columns. With width 16,
// "PERSON" gains ten spaces; a longer string comes back whole.
std::string padded(std::string s, std::size_t width) {
  const std::size_t n = platform::to_u32(s).size();
  if (n < width) s.append(width - n, ' ');
  return s;
}

// Cuts every occurrence wherever it stands, searching from the start again after each cut:
// "method_g_a.raw.json" gives "a". A name with neither piece stays whole, so "p.json" leads to
// "p.json.redacted.md".
std::string tag_of(const fs::path& proposals) {
  std::string name = proposals.filename().string();
  for (const std::string cut : {"method_g_", ".raw.json"})
    for (std::size_t at; (at = name.find(cut)) != std::string::npos;) name.erase(at, cut.size());
  return name;
}

int run(const fs::path& proposals, const fs::path& document, bool dry_run) {
  const engine::RawProposals raw = parse_proposals(read_file(proposals));
  const std::u32string text = platform::to_u32(read_file(document));
  // Runs before any output is opened, so an exception here leaves no files behind.
  const engine::Redaction r = engine::apply_redaction(raw, text);

  int total = 0;
  for (const auto& [value, rec] : r.per_value) total += rec.count;
  // Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
  const auto lines = [](std::u32string_view t) { return std::count(t.begin(), t.end(), U'\n'); };
  std::cout << "redacted " << total << " spans across " << r.per_value.size()
            << " distinct values (lines " << lines(text) << "==" << lines(r.text) << " ✓)\n";
  std::cout << "dropped " << r.dropped.size() << " proposed values (money/noise/not-in-source)\n";
  // Sorts a copy, because the JSON report below follows the order of r.per_value. The stable sort
  // keeps that order among values with equal counts.
  std::vector<engine::PerValue::Entry> by_count(r.per_value.begin(), r.per_value.end());
  std::stable_sort(by_count.begin(), by_count.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  for (const auto& [value, rec] : by_count)
    std::cout << "  [" << padded(rec.type, 16) << "] x" << padded(std::to_string(rec.count), 2)
              << " " << engine::quoted_form(value) << "\n";

  // Tested only after the full redaction, so a dry run reports the same failures and summary as a
  // real one.
  if (dry_run) {
    std::cout << "\n(dry-run: no files written)\n";
    return 0;
  }
  const std::string tag = tag_of(proposals);
  // Empty for a bare file name; joining then gives a relative path in the current directory.
  const fs::path dir = proposals.parent_path();
  const fs::path md = dir / (tag + ".redacted.md");
  const fs::path js = dir / (tag + ".redactions.json");
  ordered_json redacted = ordered_json::object();
  for (const auto& [value, rec] : r.per_value)
    redacted[value] = ordered_json{{"type", rec.type}, {"count", rec.count}};
  ordered_json report = {{"redacted", redacted}, {"dropped", r.dropped}};
  // The text is written first, so it remains on disk if writing the report fails.
  write_file(md, platform::to_utf8(r.text));
  write_file(js, report.dump(2));
  std::cout << "\nwrote -> " << md.string() << "\nwrote -> " << js.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cout << kUsage;
    return 0;
  }
  std::string proposals, document = SAMPLE_DOC;
  bool dry_run = false;
  // `--doc` as the last argument has no value to take and falls through to the usage error, as
  // does a second file name. A repeated `--doc` overrides the earlier one.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dry-run") {
      dry_run = true;
    } else if (args[i] == "--doc" && i + 1 < args.size()) {
      document = args[++i];
    } else if (proposals.empty() && !args[i].starts_with("--")) {
      proposals = args[i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  // Reached when only options were given, as in `--dry-run` alone.
  if (proposals.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return run(proposals, document, dry_run);
  } catch (const engine::IntegrityError& e) {
    std::cerr << "redact-text: line structure changed (" << e.what() << "); nothing written\n";
  } catch (const std::exception& e) {
    std::cerr << "redact-text: " << e.what() << "\n";
  }
  // Both handlers fall through to this status.
  return 1;
}
