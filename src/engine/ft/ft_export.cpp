/*
 * Turns labelled documents into chat-format training and validation examples. build numbers the
 * source documents, cuts each text into chunks and has chunk_entities pick the gold spans inside
 * each one; example then wraps chunk and answer as messages. Gold offsets index the whole document
 * in code points, so a change to the text must keep its length. write_json spells both the answer
 * inside an example and the finished line.
 */
#include "engine/ft/ft_export.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "engine/chunker.h"
#include "engine/ft/ft_format.h"
#include "engine/ft/ft_labels.h"
#include "platform/unicode.h"

namespace engine {
namespace {

bool strip_suffix(std::string& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.resize(s.size() - suffix.size());
  return true;
}

// "-sub" followed by one or more digits at the end of `s`.
bool strip_sub_n(std::string& s) {
  std::size_t i = s.size();
  while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
  // With no digits i is still s.size(), and i < 4 keeps the compare inside the string. For
  // "doc-sub12" i stops at 7, "-sub" is found at 3 and "doc" remains.
  if (i == s.size() || i < 4 || s.compare(i - 4, 4, "-sub") != 0) return false;
  s.resize(i - 4);
  return true;
}

std::string json_string(const std::string& s) {
  // Invalid UTF-8 is written as the replacement character; the default handler would throw.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Python's json.dumps with its default separators and ensure_ascii off.
void write_json(const nlohmann::ordered_json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, x] : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += json_string(k);
      out += ": ";
      write_json(x, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      write_json(v[i], out);
    }
    out += ']';
  } else if (v.is_string()) {
    out += json_string(v.get<std::string>());
  } else {
    out += v.dump();
  }
}

long long offset(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  throw std::invalid_argument("a gold offset is not a number");
}

}  // namespace

std::vector<Entity> chunk_entities(std::u32string_view text, const std::vector<GoldSpan>& gold,
                                   std::size_t off, std::size_t end) {
  std::vector<Entity> out;
  std::vector<std::u32string> seen;
  for (const GoldSpan& g : gold) {
    // Offsets and bounds both count from the start of the document. A span that crosses an edge is
    // left out: for the chunk [900, 2100), [890, 910) is skipped.
    if (g.start < static_cast<long long>(off) || g.end > static_cast<long long>(end)) continue;
    if (g.start >= g.end || g.end > static_cast<long long>(text.size())) continue;
    std::u32string surface(text.substr(static_cast<std::size_t>(g.start),
                                       static_cast<std::size_t>(g.end - g.start)));
    if (surface.empty() || std::find(seen.begin(), seen.end(), surface) != seen.end()) continue;
    seen.push_back(surface);
    out.push_back(Entity{platform::to_utf8(surface), is_target_label(g.bucket) ? g.bucket : "OTHER"});
  }
  return out;
}

nlohmann::ordered_json example(std::u32string_view chunk, const std::vector<Entity>& entities) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["entities"] = nlohmann::ordered_json::array();
  for (const Entity& e : entities) {
    nlohmann::ordered_json o;
    o["text"] = e.text;
    o["type"] = e.type;
    answer["entities"].push_back(o);
  }
  std::string content;
  // The answer is stored as a string, so example_line later escapes its quotes a second time.
  write_json(answer, content);
  nlohmann::ordered_json ex;
  ex["messages"] = nlohmann::ordered_json::array({
      {{"role", "system"}, {"content", std::string(SYSTEM_PROMPT)}},
      {{"role", "user"}, {"content", user_message(platform::to_utf8(chunk))}},
      {{"role", "assistant"}, {"content", content}},
  });
  return ex;
}

std::string example_line(const nlohmann::ordered_json& ex) {
  std::string out;
  write_json(ex, out);
  return out;
}

std::string base_id(std::string_view id) {
  std::string s(id);
  // Each pass removes one suffix, so stacked ones come off in turn: "a-sub2-upper" becomes
  // "a-sub2", then "a".
  while (strip_sub_n(s) || strip_suffix(s, "-upper") || strip_suffix(s, "-title") ||
         strip_suffix(s, "-lower")) {
  }
  return s;
}

std::vector<LabelledDoc> read_labelled_docs(const nlohmann::json& docs) {
  if (!docs.is_array()) throw std::invalid_argument("the labelled documents are not a JSON list");
  std::vector<LabelledDoc> out;
  for (const auto& d : docs) {
    if (!d.is_object() || !d.contains("text") || !d["text"].is_string())
      throw std::invalid_argument("a labelled document has no text");
    LabelledDoc doc;
    // A numeric id 7 becomes "7" and a missing one "null", so documents without an id count as one
    // source in build.
    const auto& id = d.value("id", nlohmann::json());
    doc.id = id.is_string() ? id.get<std::string>() : id.dump();
    doc.text = platform::to_u32(d["text"].get<std::string>());
    for (const auto& g : d.value("gold", nlohmann::json::array())) {
      if (!g.is_array() || g.size() < 3) throw std::invalid_argument("a gold entry is not [start, end, bucket]");
      doc.gold.push_back(GoldSpan{offset(g[0]), offset(g[1]), g[2].is_string() ? g[2].get<std::string>() : g[2].dump()});
    }
    out.push_back(std::move(doc));
  }
  return out;
}

ExportResult build(const std::vector<LabelledDoc>& docs, const ExportSettings& settings) {
  ExportResult r;
  std::map<std::string, int> number;  // base id -> running number
  // emplace ignores a base id already present, so numbers follow first appearance without gaps:
  // "a", "a-upper", "b" give a = 0 and b = 1.
  for (const LabelledDoc& d : docs) number.emplace(base_id(d.id), static_cast<int>(number.size()));

  long long empty = 0, nonempty = 0;
  int lowered = 0, kept = 0;
  for (const LabelledDoc& d : docs) {
    // Sources 0, 10, 20 and so on go to validation. Variants share their source's number, so none
    // lands on the other side of the split.
    const bool valid = number.at(base_id(d.id)) % VALID_EVERY == 0;
    std::u32string text = d.text;
    if (settings.lower) {
      std::u32string low = platform::lower(text);
      // Lower-casing can turn one code point into several, which would shift the gold offsets;
      // such a document stays cased.
      if (low.size() == text.size()) {
        text = std::move(low);
        ++lowered;
      } else {
        ++kept;
      }
    }
    for (const Chunk& c : make_chunks(text, settings.chunk_size, settings.overlap)) {
      std::vector<Entity> ents = chunk_entities(text, d.gold, c.start, c.end);
      if (ents.empty()) {
        // Limits chunks without entities to a share of those with some, counted across both splits
        // in document order. The max lets one through at the start (0 < 0.15); a second needs
        // seven non-empty chunks before it, as 1 < 0.15 * 7 = 1.05.
        if (!(static_cast<double>(empty) < MAX_EMPTY_FRAC * static_cast<double>(std::max<long long>(1, nonempty))))
          continue;
        ++empty;
      } else {
        ++nonempty;
      }
      (valid ? r.valid : r.train).push_back(example(c.text, ents));
    }
  }
  if (settings.lower)
    r.lines.push_back("FT_LOWER: lowercased " + std::to_string(lowered) + "/" + std::to_string(docs.size()) +
                      " docs (" + std::to_string(kept) + " kept cased \u2014 length-shift guard)");
  return r;
}

}  // namespace engine
