#include "engine/splice.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "engine/errors.h"
#include "engine/matcher.h"
#include "engine/span_search.h"
#include "platform/unicode.h"

namespace engine {

namespace {

bool blank(std::u32string_view piece) { return platform::trim(piece).empty(); }

void write_segment(std::u32string& out, std::u32string_view seg, const std::u32string& rep) {
  if (seg.find_first_of(STRUCTURAL) == std::u32string_view::npos) {
    out += rep;
    return;
  }
  // The replacement goes where the value begins; separators, and pieces that
  // hold only whitespace, keep their place so the table and its lines stay.
  bool placed = false;
  std::size_t i = 0;
  while (i <= seg.size()) {
    std::size_t sep = std::min(seg.find_first_of(STRUCTURAL, i), seg.size());
    std::u32string_view piece = seg.substr(i, sep - i);
    if (blank(piece)) {
      out += piece;
    } else if (!placed) {
      out += rep;
      placed = true;
    }
    if (sep == seg.size()) break;
    out += seg[sep];
    i = sep + 1;
  }
}

std::size_t line_feeds(std::u32string_view t) {
  return static_cast<std::size_t>(std::count(t.begin(), t.end(), U'\n'));
}

}  // namespace

std::string tag_replacement(const std::string& value, const std::string& type) {
  return "[" + type + "]";
}

Replacer inline_replacement(const Replacer& replace) {
  return [replace](const std::string& value, const std::string& type) {
    std::string r = replace ? replace(value, type) : tag_replacement(value, type);
    // OCR can merge a number and a name across a line break into one value;
    // a fake keeping that break would add a line.
    for (char& c : r)
      if (c == '\r' || c == '\n' || c == '\t' || c == '|') c = ' ';
    return r;
  };
}

std::u32string splice_spans(std::u32string_view text, std::vector<Span> spans,
                            const Replacer& replace) {
  const Replacer rep = inline_replacement(replace);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return std::tie(a.start, a.end, a.type, a.value) < std::tie(b.start, b.end, b.type, b.value);
  });
  std::size_t pos = 0;
  for (const Span& sp : spans) {
    // Overlapping or out-of-range spans would duplicate or lose text.
    if (sp.start > sp.end || sp.end > text.size() || sp.start < pos)
      throw std::invalid_argument("splice_spans: spans overlap or leave the text");
    pos = sp.end;
  }
  std::u32string out;
  out.reserve(text.size());
  pos = 0;
  for (const Span& sp : spans) {
    out.append(text.substr(pos, sp.start - pos));
    // Called for every span, in document order, even one with nothing visible
    // to replace: a recording replacer sees each span once.
    const std::u32string r = platform::to_u32(rep(sp.value, sp.type));
    write_segment(out, text.substr(sp.start, sp.end - sp.start), r);
    pos = sp.end;
  }
  out.append(text.substr(pos));
  return out;
}

void check_line_integrity(std::u32string_view text, std::u32string_view redacted) {
  const std::size_t a = line_feeds(text), b = line_feeds(redacted);
  if (a != b) throw IntegrityError("lines " + std::to_string(a) + "->" + std::to_string(b));
}

Redaction apply_redaction(const RawProposals& raw, std::u32string_view text,
                          const Replacer& replace) {
  Collected c = collect_spans(raw, text);
  Redaction out;
  out.text = splice_spans(text, std::move(c.spans), replace);
  check_line_integrity(text, out.text);
  out.per_value = std::move(c.per_value);
  out.dropped = std::move(c.dropped);
  return out;
}

namespace detail {

std::vector<RawSpan> written_tags(const PerValue& per_value, std::u32string_view text) {
  const Replacer written = inline_replacement();
  std::unordered_set<std::u32string> tags;
  std::size_t longest = 0;
  for (const PerValue::Entry& e : per_value)
    if (e.second.count > 0) {
      std::u32string tag = platform::to_u32(written(e.first, e.second.type));
      longest = std::max(longest, tag.size());
      tags.insert(std::move(tag));
    }
  // One pass: at each "[", the text up to the first "]" within reach.
  std::vector<RawSpan> out;
  if (tags.empty()) return out;
  for (std::size_t at = text.find(U'['); at != std::u32string_view::npos; at = text.find(U'[', at + 1)) {
    const std::size_t close = text.substr(at, longest).find(U']', 1);
    if (close == std::u32string_view::npos) continue;
    if (tags.count(std::u32string(text.substr(at, close + 1)))) out.push_back({at, at + close + 1});
  }
  return out;
}

bool shows_value(const PerValue::Entry& e, RawSpan r, std::u32string_view text, const std::vector<RawSpan>& tags) {
  const std::size_t end = std::min(r.second, text.size());
  if (r.first >= end) return false;
  // A one-word name counts only with its capital, as span collection's name
  // tokens do: 'rose' is not the surname 'Rose'.
  if (e.second.type == "PERSON" && e.first.find(' ') == std::string::npos && !platform::is_upper(text[r.first]))
    return false;
  if (tags.empty()) return true;
  // Tags do not overlap one another (each starts with "[" and holds none), so
  // the one that may cover position i is the last starting at or before it;
  // should odd types make them overlap, this only counts more.
  for (std::size_t i = r.first; i < end; ++i) {
    if (!platform::is_word_char(text[i])) continue;
    auto it = std::upper_bound(tags.begin(), tags.end(), RawSpan{i, SIZE_MAX});
    if (it == tags.begin() || std::prev(it)->second <= i) return true;
  }
  return false;
}

std::vector<PerValue::Entry> surviving_items(const PerValue& per_value, std::u32string_view text) {
  std::vector<const PerValue::Entry*> checked;
  std::vector<std::u32string> values;
  for (const PerValue::Entry& e : per_value) {
    if (e.second.count <= 0) continue;  // never spliced
    checked.push_back(&e);
    values.push_back(platform::to_u32(e.first));
  }
  std::vector<PerValue::Entry> out;
  if (checked.empty()) return out;
  const Normalized doc = normalize(text);
  const std::vector<std::vector<RawSpan>> found = find_spans_many(doc, values, text);
  const std::vector<RawSpan> tags = written_tags(per_value, text);
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const PerValue::Entry& e = *checked[i];
    if (std::any_of(found[i].begin(), found[i].end(), [&](const RawSpan& r) { return shows_value(e, r, text, tags); }))
      out.push_back(e);
  }
  return out;
}

std::vector<std::string> format_survivors(const std::vector<PerValue::Entry>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const PerValue::Entry& e : items) out.push_back(quoted_form(e.first) + " (" + e.second.type + ")");
  return out;
}

}  // namespace detail

std::vector<std::string> surviving_values(const PerValue& per_value, std::u32string_view text) {
  return detail::format_survivors(detail::surviving_items(per_value, text));
}

}  // namespace engine
