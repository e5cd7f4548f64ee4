#include "engine/docx/docx_redact.h"

#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <unordered_set>

#include "engine/docx/docx_links.h"
#include "engine/docx/docx_scrub.h"
#include "engine/errors.h"
#include "platform/errors.h"
#include "engine/matcher.h"
#include "engine/pseudonym.h"
#include "engine/spans.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace engine {
namespace detail {
namespace {

constexpr std::string_view kSideTextParts[] = {"footnotes", "endnotes", "comments", "glossaryDocument"};
// Relationships from a text part to its charts and diagrams (the data and
// the drawing Word renders from it), and from a chart to the shapes drawn
// over it.
constexpr std::string_view kDrawingParts[] = {"chart", "chartEx", "diagramData", "diagramDrawing",
                                              "chartUserShapes"};

template <class Range>
bool contains(const Range& r, std::string_view s) {
  return std::find(std::begin(r), std::end(r), s) != std::end(r);
}

}  // namespace

std::vector<TextPart> text_parts(platform::WordPackage& doc) {
  std::vector<TextPart> out;
  std::unordered_set<const platform::Part*> listed;
  auto add = [&](platform::Part* p) {
    if (p && listed.insert(p).second) out.push_back(TextPart::of(*p));
  };
  add(&doc.main_document());
  for (const platform::Section& s : doc.sections())
    for (platform::Part* p : s.parts) add(p);
  // A header or footer that no section uses still ships with its text.
  for (const platform::Relationship& r : doc.main_document().rels()) {
    const std::string_view tail = type_tail(r.type);
    if (!r.external && (tail == "header" || tail == "footer")) add(doc.part(r.target_part));
  }
  for (const platform::Relationship& r : doc.main_document().rels())
    if (!r.external && contains(kSideTextParts, type_tail(r.type))) add(doc.part(r.target_part));
  // Charts and diagrams of every text part listed so far, then the shapes of
  // those charts (the list grows while it is walked).
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const platform::Relationship& r : out[i].part->rels())
      if (!r.external && contains(kDrawingParts, type_tail(r.type))) {
        const std::size_t before = out.size();
        add(doc.part(r.target_part));
        if (out.size() > before) out.back().drawing = true;
      }
  return out;
}

void flush_parts(std::vector<TextPart>& parts) {
  for (TextPart& p : parts)
    if (p.blob) p.blob->flush();
}

std::u32string extract_parts(const std::vector<TextPart>& parts, std::vector<std::size_t>* run_edges) {
  std::u32string out;
  bool first = true;
  for (const TextPart& part : parts)
    for (_xmlNode* p : paragraphs(part)) {
      if (!first) out += U'\n';
      first = false;
      if (!run_edges) {
        out += para_text(p);
        continue;
      }
      bool first_seg = true;
      for (const Segment& seg : own_segments(p)) {
        if (!first_seg && !seg.text.empty()) run_edges->push_back(out.size());
        first_seg = first_seg && seg.text.empty();
        out += seg.text;
      }
    }
  return out;
}

// The recording replacer (pseudo mode only) and the inline replacer that the
// rendition, the XML and the link scrub all use, so they carry the same fakes.
struct Replacers {
  std::shared_ptr<pseudonym::RecordingReplacer> recording;
  Replacer inline_replace;
};

Replacers replacer(std::string_view mode, const PerValue& per_value) {
  if (mode != "pseudo") return {nullptr, inline_replacement()};
  auto rec = pseudonym::document_replacer(per_value);
  return {rec, inline_replacement(pseudonym::as_replacer(rec))};
}

std::vector<ProposalItem> proposed_items(const std::optional<std::vector<ProposalItem>>& items,
                                         const std::u32string& body, const std::u32string& links,
                                         const ProposeFn& propose) {
  std::vector<ProposalItem> given;
  if (items) {
    given = *items;
  } else {
    if (!propose) throw InvalidInput("items or propose required");
    given = propose(links.empty() ? body : body + U"\n" + links);
  }
  // No proposal may span lines: each line of a multi-line proposal is a value.
  std::vector<ProposalItem> split;
  for (const ProposalItem& it : given) {
    std::string_view text = it.text;
    std::size_t from = 0;
    for (;;) {
      std::size_t nl = text.find('\n', from);
      std::string_view piece = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
      if (platform::to_u32(platform::trim(piece)).size() >= 2) split.push_back({std::string(piece), it.type});
      if (nl == std::string_view::npos) break;
      from = nl + 1;
    }
  }
  return expand_money_composites(plain_items(split));
}

Selection select_spans(const std::vector<ProposalItem>& items, const std::u32string& body,
                       const std::u32string& links, const std::vector<std::size_t>& run_edges) {
  RawProposals raw(1);
  raw[0].items = items;
  Collected on_body = collect_spans(raw, body, run_edges);
  Selection sel{std::move(on_body.spans), std::move(on_body.per_value), std::move(on_body.dropped)};
  if (!links.empty()) sel.per_value = with_link_hits(sel.per_value, collect_spans(raw, links).per_value);
  return sel;
}

std::optional<std::u32string> seed_rendition(const std::u32string& body, const std::vector<Span>& spans,
                                             const Replacer& inline_replace) {
  try {
    std::u32string out = splice_spans(body, spans, inline_replace);
    check_line_integrity(body, out);
    return out;
  } catch (const IntegrityError&) {
    // The delivered file is the XML; losing the preview must not cost it.
    return std::nullopt;
  }
}

std::vector<_xmlNode*> hyperlink_ancestors(_xmlNode* el, _xmlNode* p) {
  std::vector<_xmlNode*> out;
  for (xmlNode* n = el->parent; n && n != p; n = n->parent)
    if (is(n, w("hyperlink"))) out.push_back(n);
  return out;
}

void splice_xml(std::vector<TextPart>& parts, const std::vector<Span>& spans, const Replacer& inline_replace) {
  std::vector<Span> sorted = spans;
  std::sort(sorted.begin(), sorted.end(), [](const Span& a, const Span& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  });
  std::vector<char> emitted(sorted.size(), 0);
  std::vector<_xmlNode*> links;
  std::unordered_set<_xmlNode*> seen;
  std::size_t pos = 0, si = 0;
  for (TextPart& part : parts) {
    std::unordered_set<_xmlNode*> points;  // numeric chart points that held a value
    for (_xmlNode* p : paragraphs(part)) {
      std::vector<Segment> segs = own_segments(p);
      std::size_t len = 0;
      for (const Segment& s : segs) len += s.text.size();
      const std::size_t start = pos, end = pos + len;
      pos = end + 1;
      while (si < sorted.size() && sorted[si].end <= start) ++si;
      std::size_t sj = si;
      while (sj < sorted.size() && sorted[sj].start < end) ++sj;
      if (sj == si) continue;
      for (_xmlNode* el : splice_segments(segs, sorted, si, sj, start, inline_replace, emitted)) {
        for (_xmlNode* h : hyperlink_ancestors(el, p))
          if (seen.insert(h).second) links.push_back(h);
        if (_xmlNode* pt = part.drawing ? numeric_point(el) : nullptr) points.insert(pt);
      }
    }
    // The chart keeps its look with a gap where the number was.
    if (!points.empty()) platform::remove_elements(part.element(), [&](xmlNode* n) { return points.count(n) > 0; });
  }
  // A link whose text was redacted must not stay live under the placeholder;
  // its relationship is the link scrub's business.
  for (_xmlNode* h : links) unwrap(h);
}

std::vector<std::string> gate(std::string_view saved, const PerValue& per_value) {
  platform::WordPackage doc = platform::WordPackage::open(saved);
  std::vector<TextPart> parts = text_parts(doc);
  std::u32string text = extract_parts(parts);
  text += U'\n';
  text += revision_text(parts);
  text += U'\n';
  text += links_and_fields_text_of(parts);
  text += U'\n';
  text += docprops_text(saved);
  // The backstop: whatever surface the feeds above do not know.
  text += U'\n';
  text += package_text(saved);
  return surviving_values(per_value, text);
}

}  // namespace detail

namespace {

// The package layer's refusals become the engine's own kind here, at the
// boundary of the DOCX pipeline.
template <class F>
auto refusing_unreadable(F&& f) {
  try {
    return f();
  } catch (const platform::FormatError& e) {
    throw InvalidInput(e.what());
  }
}

DocxRunResult run_docx_unguarded(std::string_view bytes, std::string_view mode,
                                 const std::optional<std::vector<ProposalItem>>& items, const ProposeFn& propose) {
  using namespace detail;

  platform::WordPackage doc = platform::WordPackage::open(bytes);
  std::vector<TextPart> parts = text_parts(doc);
  for (TextPart& p : parts) flatten_revisions(p);
  std::vector<std::size_t> run_edges;
  const std::u32string body = extract_parts(parts, &run_edges);
  const std::u32string links = links_and_fields_text_of(parts);

  DocxRunResult r;
  r.items = proposed_items(items, body, links, propose);
  Selection sel = select_spans(r.items, body, links, run_edges);
  Replacers rep = replacer(mode, sel.per_value);
  // The rendition goes first: it walks the text in document order and so
  // fixes each value's fake before the XML splice asks for it.
  if (auto text = seed_rendition(body, sel.spans, rep.inline_replace)) r.redacted_text = platform::to_utf8(*text);
  splice_xml(parts, sel.spans, rep.inline_replace);
  scrub_links_and_fields(parts, sel.per_value, rep.inline_replace);
  flush_parts(parts);
  std::string out = scrub_package(doc.save());

  r.leaks = gate(out, sel.per_value);
  r.per_value = std::move(sel.per_value);
  r.dropped = std::move(sel.dropped);
  for (const auto& [value, rec] : r.per_value)
    if (rec.count > 0) ++r.n_redacted;
  r.ok = r.leaks.empty() && r.n_redacted > 0;
  r.vacuous = r.leaks.empty() && r.n_redacted == 0;
  if (r.leaks.empty()) r.out_bytes = std::move(out);
  if (rep.recording) {
    r.pairs = rep.recording->pairs();
    r.types = rep.recording->types();
  }
  return r;
}

}  // namespace

DocxRunResult run_docx(std::string_view bytes, std::string_view mode,
                       const std::optional<std::vector<ProposalItem>>& items, const ProposeFn& propose) {
  // No normalised cleartext may outlive the run, whichever way it ends (a
  // refused mode included: the cache may still hold an earlier document).
  struct Forget {
    ~Forget() { forget_document(); }
  } forget;
  if (mode != "tag" && mode != "pseudo") throw InvalidInput("unknown mode '" + std::string(mode) + "'");
  return refusing_unreadable([&] { return run_docx_unguarded(bytes, mode, items, propose); });
}

std::u32string extract_docx_text(platform::WordPackage& doc) {
  return detail::extract_parts(detail::text_parts(doc));
}

std::u32string docx_text(std::string_view bytes) {
  return refusing_unreadable([&] {
    platform::WordPackage doc = platform::WordPackage::open(bytes);
    return extract_docx_text(doc);
  });
}

}  // namespace engine
