/*
 * Hides redacted values in the text a Word package keeps outside its paragraphs: external link
 * targets, descriptive attributes and field instructions. Reading and scrubbing share one path: a
 * surface is gathered from the XML, percent-decoded, then searched for the values whose count is
 * above zero. links_and_fields_text_of only reads and returns the surfaces as lines, while
 * scrub_links_and_fields changes the tree, first dropping relationships and then splicing
 * replacements into attributes and instruction runs. The gathered lists hold raw node pointers
 * into the parts, so they are built afresh after elements have been removed.
 */
#include "engine/docx/docx_links.h"

#include <libxml/tree.h>

#include <functional>
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/matcher.h"
#include "engine/span_search.h"
#include "engine/spans.h"
#include "engine/splice.h"
#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {
namespace detail {
namespace {

// Characters XML 1.0 does not allow in a document.
constexpr auto XML_ILLEGAL = [](char32_t c) {
  // Tab (0x09), line feed (0x0A) and carriage return (0x0D) fall between the ranges and so are
  // kept.
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0xFFFE || c == 0xFFFF;
};

// The leading word of an instruction: optional whitespace, then ASCII letters.
const platform::Regex& KEYWORD() {
  // Group 1 holds the letters alone, while the end of the match also counts the leading blanks,
  // which is what keyword_end returns.
  static const platform::Regex re(R"(\s*([A-Za-z]+))");
  return re;
}

// Pre-order over the elements below `root` (and `root` first when `self`),
// skipping a subtree when `visit` returns false.
void each_element(xmlNode* root, bool self, const std::function<bool(xmlNode*)>& visit) {
  // A false from `visit` on the root itself ends the whole walk, not just one branch.
  if (self && !visit(root)) return;
  platform::walk_elements(root, visit);
}

// Joins the runs with no separator, so an escape or a value that Word split over several runs
// reads as one piece again.
std::u32string joined(const Block& block) {
  std::u32string out;
  for (const Segment& s : block) out += s.text;
  return out;
}

// Empty lines are skipped and the line feed goes in front, so the text gets neither blank lines
// nor a trailing line feed.
void push_line(std::u32string& out, std::u32string_view line) {
  if (line.empty()) return;
  if (!out.empty()) out += U'\n';
  out += line;
}

// Turns the record back into a single proposal list, so the surfaces are searched for the values
// already settled on. Values with a count of 0 are left out and stay readable.
RawProposals live_proposals(const PerValue& per_value) {
  std::vector<ProposalItem> items;
  for (const auto& [value, rec] : per_value)
    if (rec.count > 0) items.push_back({value, rec.type});
  RawProposals raw(1);
  raw[0].items = std::move(items);
  return raw;
}

}  // namespace

// A type without a slash is returned whole. The result is a view into `type` and must not outlive
// it.
std::string_view type_tail(std::string_view type) {
  auto slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// Text may be encoded more than once: "%2540" becomes "%40" in the first round and "@" in the
// second, and both are listed. A round without change ends the loop early, so an empty result
// means the text was already plain.
std::vector<std::u32string> decode_rounds(std::u32string_view text) {
  std::vector<std::u32string> rounds;
  std::u32string cur(text);
  for (int i = 0; i < DECODE_ROUNDS; ++i) {
    std::u32string next = unescaped(cur).text;
    // Removing inside the round means a removed character can never join
    // "%" and two hex digits into a fresh escape after the last round.
    std::erase_if(next, XML_ILLEGAL);
    if (next == cur) break;
    rounds.push_back(next);
    cur = std::move(next);
  }
  return rounds;
}

// The first test spares plain text the rounds: with no escape and no illegal character there is
// nothing for them to change.
std::u32string decoded(std::u32string_view text) {
  if (!has_escape(text) && std::none_of(text.begin(), text.end(), XML_ILLEGAL)) return std::u32string(text);
  std::vector<std::u32string> rounds = decode_rounds(text);
  return rounds.empty() ? std::u32string(text) : rounds.back();
}

// What comes back is the decoded form, not `text` as passed in.
std::optional<std::u32string> carrying(const PerValue& per_value, std::u32string_view text) {
  std::u32string d = decoded(text);
  if (surviving_values(per_value, d).empty()) return std::nullopt;
  return d;
}

// The result runs parallel to `texts`, and callers index both with the same number. With no live
// value or no text it is all zeros and no search is run.
std::vector<char> carrying_each(const PerValue& per_value, const std::vector<std::u32string>& texts) {
  std::vector<char> out(texts.size(), 0);
  // `live` and `values` grow together, so the hits in found[i] belong to the record live[i].
  std::vector<const PerValue::Entry*> live;
  std::vector<std::u32string> values;
  for (const PerValue::Entry& e : per_value)
    if (e.second.count > 0) {
      live.push_back(&e);
      values.push_back(platform::to_u32(e.first));
    }
  if (live.empty() || texts.empty()) return out;
  // One search over the texts joined by line feeds; an occurrence counts for
  // a text only when it lies wholly inside it, as a search of that text
  // alone would find it.
  std::u32string joined;
  std::vector<std::size_t> starts;
  for (const std::u32string& t : texts) {
    // Tests `starts`, not `joined`: after an empty first text `joined` is still empty, yet the
    // separator is needed to give the second text a start of its own.
    if (!starts.empty()) joined += U'\n';
    starts.push_back(joined.size());
    joined += t;
  }
  const Normalized doc = normalize(joined);
  const auto found = find_spans_many(doc, values, std::u32string_view(joined));
  const std::vector<RawSpan> tags = written_tags(per_value, joined);
  for (std::size_t i = 0; i < live.size(); ++i) {
    for (const RawSpan& r : found[i]) {
      // Finds the last text starting at or before the hit. For "ab" and "cde" the starts are 0 and
      // 3; a hit at 3 has its upper bound at index 2, so k is 1.
      const std::size_t k = std::upper_bound(starts.begin(), starts.end(), r.first) - starts.begin() - 1;
      // With the same two texts, a hit from 1 to 4 starts in text 0 but ends past 0 + 2, so it
      // runs over the line feed and is skipped.
      if (r.second > starts[k] + texts[k].size()) continue;
      if (shows_value(*live[i], r, joined, tags)) out[k] = 1;
    }
  }
  return out;
}

// " page 3" gives 5, the blank plus four letters, since "PAGE" is a listed keyword. "Pager 3"
// gives 0, because the whole word is compared and not its beginning.
std::size_t keyword_end(std::u32string_view text) {
  auto m = KEYWORD().match_at(text, 0);
  if (!m) return 0;
  const std::string word = platform::to_utf8(platform::upper(m->str(text, 1)));
  return std::find(std::begin(FIELD_KEYWORDS), std::end(FIELD_KEYWORDS), word) != std::end(FIELD_KEYWORDS) ? m->end() : 0;
}

std::u32string sans_keyword(std::u32string_view text) { return std::u32string(text.substr(keyword_end(text))); }

// For "PAGE Page" the keyword ends at 4, so a span from 0 to 4 is dropped and one from 5 to 9
// stays. A span that begins in the keyword but ends beyond it is kept too.
std::vector<Span> instr_spans(const RawProposals& raw, std::u32string_view text) {
  const std::size_t kw = keyword_end(text);
  std::vector<Span> spans = collect_spans(raw, text).spans;
  std::erase_if(spans, [&](const Span& s) { return s.end <= kw; });
  return spans;
}

// The entries point into `parts`, so the vector must not grow or be reordered while they are in
// use.
std::vector<ExternalTarget> external_targets(std::vector<TextPart>& parts) {
  std::vector<ExternalTarget> out;
  for (TextPart& p : parts)
    for (const platform::Relationship& r : rels_of(p))
      if (r.external && type_tail(r.type) == "hyperlink")
        out.push_back({&p, r.id, decoded(platform::to_u32(r.target_ref))});
  return out;
}

// Walks the paragraphs once with a stack of open fields, because a field may span paragraphs and
// hold other fields. An instruction run goes to the innermost open field.
std::vector<Field> part_fields(const TextPart& part) {
  // Fields live in a stable store; the stack and the closed list hold indices.
  std::vector<Field> store(1);  // store[0]: the continuation field
  std::vector<std::size_t> open, closed;
  // Starts a new block on every open field and on the continuation field, but only where the last
  // block has content, so empty blocks do not pile up.
  auto end_blocks = [&] {
    for (std::size_t f : open)
      if (!store[f].empty() && !store[f].back().empty()) store[f].emplace_back();
    if (!store[0].empty() && !store[0].back().empty()) store[0].emplace_back();
  };
  for (_xmlNode* p : paragraphs(part)) {
    // Fields stay open across a paragraph end, but their blocks do not, so a block's runs share
    // one paragraph.
    end_blocks();
    each_element(p, false, [&](xmlNode* n) {
      if (is(n, w("p"))) return false;  // a nested paragraph is visited on its own
      if (is(n, w("fldChar"))) {
        const std::string type = platform::attr_of(n, platform::kWordNs, "fldCharType");
        if (type == "begin") {
          open.push_back(store.size());
          store.emplace_back();
        } else if (type == "end" && !open.empty()) {
          // An "end" with no open field is passed over by the test above. Otherwise the innermost
          // field closes first, which puts nested fields before the one around them.
          closed.push_back(open.back());
          open.pop_back();
        }
        // Runs for any field character, the separator included, so instructions before and after a
        // nested field fall into different blocks of the outer one.
        end_blocks();
      } else if (is(n, w("instrText"))) {
        // The reference into `store` holds because nothing is added to `store` before this branch
        // returns.
        Field& f = store[open.empty() ? 0 : open.back()];
        if (f.empty()) f.emplace_back();
        f.back().push_back({n, platform::to_u32(platform::text_of(n)), true});
        return false;
      }
      return true;
    });
  }
  // With an outer field at index 1 and a closed inner one at 2, the order is 2, 1, 0.
  std::vector<std::size_t> order = closed;
  order.insert(order.end(), open.begin(), open.end());
  order.push_back(0);
  std::vector<Field> out;
  for (std::size_t i : order) {
    Field f;
    // end_blocks can leave an empty block at the end of a field; it is dropped here, and so is a
    // field with no block left.
    for (Block& b : store[i])
      if (!b.empty()) f.push_back(std::move(b));
    if (!f.empty()) out.push_back(std::move(f));
  }
  return out;
}

// Works out the decoded form without touching the XML; `plan` records what rehome must write
// before the segments match their nodes.
DecodedBlocks decoded_blocks(const Field& field) {
  DecodedBlocks out;
  for (const Block& b : field) {
    const std::u32string text = joined(b);
    std::u32string d = decoded(text);
    if (d == text) {
      // A block that decodes to itself keeps its text spread over its runs, so its nodes need no
      // rewriting.
      out.segments.insert(out.segments.end(), b.begin(), b.end());
    } else {
      Rehome plan;
      for (std::size_t i = 0; i < b.size(); ++i) {
        plan.nodes.push_back(b[i].node);
        // Runs "a%4" and "0b" join to "a%40b" and decode to "a@b": the first segment takes all of
        // it, the second becomes empty. An escape split over runs has no single home otherwise.
        out.segments.push_back({b[i].node, i == 0 ? d : std::u32string(), true});
      }
      plan.text = std::move(d);
      out.plan.push_back(std::move(plan));
    }
  }
  // Offsets into `text` are thus offsets into the segments laid end to end, which splicing relies
  // on.
  for (const Segment& s : out.segments) out.text += s.text;
  return out;
}

void rehome(const std::vector<Rehome>& plan) {
  for (const Rehome& r : plan)
    for (std::size_t i = 0; i < r.nodes.size(); ++i) {
      if (i == 0) {
        platform::set_text(r.nodes[0], platform::to_utf8(r.text));
        // Without this mark, blanks at either end of the instruction could be lost when the
        // document is read again.
        xmlNodeSetSpacePreserve(r.nodes[0], 1);
      } else {
        platform::set_text(r.nodes[i], "");
      }
    }
}

// Reads the nodes afresh, so after a splice it shows the new state. It joins all blocks before
// decoding, and so also finds an escape split between two blocks, which decoded_blocks leaves
// alone.
std::u32string field_text(const Field& field) {
  std::u32string all;
  for (const Block& b : field)
    for (const Segment& s : b) all += platform::to_u32(platform::text_of(s.node));
  return sans_keyword(decoded(all));
}

void blank_field(const Field& field) {
  for (const Block& b : field)
    for (const Segment& s : b) platform::set_text(s.node, "");
}

namespace {
void tooltips_of(xmlNode* n, std::vector<TooltipAttr>& out) {
  if (!platform::attr_of(n, platform::kWordNs, "tooltip").empty()) out.push_back({n, platform::kWordNs, "tooltip"});
  if (!platform::attr_of(n, "", "tooltip").empty()) out.push_back({n, "", "tooltip"});
}
}  // namespace

std::vector<TooltipAttr> tooltip_attrs(const TextPart& part) {
  std::vector<TooltipAttr> out;
  each_element(part.element(), true, [&](xmlNode* n) {
    tooltips_of(n, out);
    return true;
  });
  return out;
}

namespace {

constexpr std::string_view kVmlNs = "urn:schemas-microsoft-com:vml";
constexpr std::string_view kOfficeNs = "urn:schemas-microsoft-com:office:office";

// The (namespace, attribute) pairs of `n` that are text surfaces.
void surface_attrs_of(xmlNode* n, std::vector<TooltipAttr>& out) {
  // Attributes that are absent or empty are not listed, so later steps never write to an attribute
  // the element did not have.
  auto add = [&](std::string_view ns, std::string_view local) {
    if (!platform::attr_of(n, ns, local).empty()) out.push_back({n, ns, local});
  };
  const std::string_view name = platform::local_name(n);
  // w:name is a surface only directly under w:ffData; the same element elsewhere, such as a
  // style's name, is left out.
  if (is(n, w("alias")) || is(n, w("tag")) || is(n, w("helpText")) || is(n, w("statusText")) ||
      is(n, w("default")) || is(n, w("listEntry")) || (is(n, w("name")) && is(n->parent, w("ffData")))) {
    add(platform::kWordNs, "val");
  } else if (is(n, w("listItem"))) {
    add(platform::kWordNs, "displayText");
    add(platform::kWordNs, "value");
  } else if (name == "docPr" || name == "cNvPr") {
    // These elements are matched by local name alone, whatever namespace they come from.
    for (std::string_view a : {"descr", "title", "name"}) add("", a);
  } else if (platform::ns_of(n) == kVmlNs) {
    add("", "alt");
    add(kOfficeNs, "title");
    // Legacy WordArt: the words drawn along a v:textpath live in this attribute.
    if (platform::local_name(n) == "textpath") add("", "string");
  }
}

}  // namespace

std::vector<TooltipAttr> attr_surfaces(const TextPart& part) {
  std::vector<TooltipAttr> out;
  each_element(part.element(), true, [&](xmlNode* n) {
    tooltips_of(n, out);
    surface_attrs_of(n, out);
    return true;
  });
  return out;
}

// Link targets are dropped whole rather than edited. Elements and relationships must go together,
// so each part has its elements dealt with first and its relationships last.
void drop_carrying_targets(std::vector<TextPart>& parts, const PerValue& per_value) {
  // One walk per part rather than one per target: a contact list may hold
  // thousands of links. The part's root element is never unwrapped or
  // removed, whatever it claims.
  auto ref_id = [](xmlNode* n) -> std::optional<std::string> {
    // Keeps a missing id apart from an empty one: an element with an empty id still counts as a
    // reference and can be matched to a doomed target.
    if (!platform::has_attr(n, platform::kRelIdNs, "id")) return std::nullopt;
    return platform::attr_of(n, platform::kRelIdNs, "id");
  };
  auto referenced = [&](TextPart& part) {
    std::unordered_set<std::string> ids;
    each_element(part.element(), false, [&](xmlNode* n) {
      if (auto id = ref_id(n)) ids.insert(*id);
      return true;
    });
    return ids;
  };
  std::vector<ExternalTarget> targets = external_targets(parts);
  std::vector<std::u32string> decoded_targets;
  for (const ExternalTarget& t : targets) decoded_targets.push_back(t.decoded);
  // One search covers the targets of all parts; carries[i] answers for targets[i].
  const std::vector<char> carries = carrying_each(per_value, decoded_targets);
  for (TextPart& part : parts) {
    std::unordered_set<std::string> used = referenced(part), doomed;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const ExternalTarget& t = targets[i];
      // A target is doomed when its id is empty, when no element refers to it, or when its decoded
      // text carries a value.
      if (t.part == &part && (t.id.empty() || !used.count(t.id) || carries[i])) doomed.insert(t.id);
    }
    if (doomed.empty()) continue;
    // An element left without its relationship would be a dangling
    // reference; a relationship nothing uses is an unresolvable leftover.
    auto refers = [&](xmlNode* n) {
      auto id = ref_id(n);
      return id && doomed.count(*id) > 0;
    };
    // Runs before the hyperlinks are collected, so that `links` cannot hold a node removed here.
    platform::remove_elements(part.element(), [&](xmlNode* n) { return refers(n) && !is(n, w("hyperlink")); });
    // An unwrapped hyperlink keeps its children, so links inside it are
    // listed too; outer ones are unwrapped first.
    std::vector<xmlNode*> links;
    each_element(part.element(), false, [&](xmlNode* n) {
      if (refers(n) && is(n, w("hyperlink"))) links.push_back(n);
      return true;
    });
    // Unwrapping keeps the visible link text in the document, where removal would lose it.
    for (xmlNode* n : links) unwrap(n);
    // Removing an element may have taken the last use of another target.
    used = referenced(part);
    for (const ExternalTarget& t : targets)
      if (t.part == &part && (doomed.count(t.id) || !used.count(t.id))) t.part->part->drop_rel(t.id);
  }
}

// Replacements are made in the decoded text, so a changed surface is written back decoded, while
// one that carries nothing keeps its original encoding.
void splice_tips_and_fields(std::vector<TextPart>& parts, const PerValue& per_value, const RawProposals& raw,
                            const Replacer& replace) {
  // Each surface is judged by its decoded text; the checks of one part run
  // as one search, which keeps a document with thousands of ScreenTips and
  // fields linear.
  for (TextPart& part : parts) {
    const std::vector<TooltipAttr> tips = attr_surfaces(part);
    std::vector<std::u32string> tip_texts;
    for (const TooltipAttr& tip : tips) tip_texts.push_back(decoded(platform::to_u32(platform::attr_of(tip.el, tip.ns, tip.local))));
    const std::vector<char> tip_carries = carrying_each(per_value, tip_texts);
    for (std::size_t i = 0; i < tips.size(); ++i) {
      if (!tip_carries[i]) continue;  // left byte for byte as Word wrote it
      const std::u32string& c = tip_texts[i];
      std::u32string out = splice_spans(c, collect_spans(raw, c).spans, replace);
      platform::set_attr(tips[i].el, tips[i].ns, tips[i].local, platform::to_utf8(out));
    }

    const std::vector<Field> fields = part_fields(part);
    std::vector<DecodedBlocks> dbs;
    std::vector<std::u32string> field_texts;  // decoded text, then gate text, per field
    for (const Field& field : fields) {
      dbs.push_back(decoded_blocks(field));
      // Two texts per field, at 2 * i and 2 * i + 1. The first includes the keyword and the second
      // does not; a hit in either one selects the field.
      field_texts.push_back(decoded(dbs.back().text));
      field_texts.push_back(field_text(field));
    }
    const std::vector<char> field_carries = carrying_each(per_value, field_texts);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!field_carries[2 * i] && !field_carries[2 * i + 1]) continue;
      DecodedBlocks& db = dbs[i];
      // Must come before the splice: the segments describe the nodes as they stand once the
      // decoded text has moved into the first run.
      rehome(db.plan);
      std::vector<Span> spans = instr_spans(raw, db.text);
      std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
      std::vector<char> emitted(spans.size(), 0);
      splice_segments(db.segments, spans, 0, spans.size(), 0, replace, emitted);
      // A value that still reads through (an escape split over two blocks)
      // kills the instruction: a dead field over-hides, the copy still ships.
      if (carrying(per_value, field_text(fields[i]))) blank_field(fields[i]);
    }

    std::vector<xmlNode*> simple;
    std::vector<std::u32string> instrs;
    // A simple field keeps its instruction in an attribute, so it is spliced as one string and
    // needs no blocks.
    each_element(part.element(), true, [&](xmlNode* n) {
      if (is(n, w("fldSimple")) && !platform::attr_of(n, platform::kWordNs, "instr").empty()) {
        simple.push_back(n);
        instrs.push_back(decoded(platform::to_u32(platform::attr_of(n, platform::kWordNs, "instr"))));
      }
      return true;
    });
    const std::vector<char> simple_carries = carrying_each(per_value, instrs);
    for (std::size_t i = 0; i < simple.size(); ++i) {
      if (!simple_carries[i]) continue;
      // instr_spans keeps the keyword out of reach, so the field remains the same kind of field.
      std::u32string out = splice_spans(instrs[i], instr_spans(raw, instrs[i]), replace);
      platform::set_attr(simple[i], platform::kWordNs, "instr", platform::to_utf8(out));
    }
  }
}

}  // namespace detail

// Lists the targets of all parts first, then each part's attributes, complex fields and simple
// fields. Changes nothing in the XML.
std::u32string links_and_fields_text_of(std::vector<detail::TextPart>& parts) {
  using namespace detail;
  std::u32string out;
  for (const ExternalTarget& t : external_targets(parts)) push_line(out, t.decoded);
  for (TextPart& part : parts) {
    for (const TooltipAttr& tip : attr_surfaces(part))
      push_line(out, decoded(platform::to_u32(platform::attr_of(tip.el, tip.ns, tip.local))));
    for (const Field& field : part_fields(part)) {
      // Blocks are joined before decoding, as in field_text, so that both give the same reading of
      // a field.
      std::u32string all;
      for (const Block& b : field) all += joined(b);
      push_line(out, sans_keyword(decoded(all)));
    }
    each_element(part.element(), true, [&](xmlNode* n) {
      if (is(n, w("fldSimple"))) {
        std::string instr = platform::attr_of(n, platform::kWordNs, "instr");
        if (!instr.empty()) push_line(out, sans_keyword(decoded(platform::to_u32(instr))));
      }
      return true;
    });
  }
  return out;
}

// A value counted 2 in the body and 1 on links ends at 3 and keeps the body's type. Link records
// with a count of 0 or less add nothing.
PerValue with_link_hits(const PerValue& body, const PerValue& links) {
  PerValue out = body;
  for (const auto& [value, rec] : links) {
    if (rec.count <= 0) continue;
    if (ValueRecord* mine = out.find(value)) mine->count += rec.count;
    else out.upsert(value, rec.type).count = rec.count;
  }
  return out;
}

std::vector<ProposalItem> plain_items(const std::vector<ProposalItem>& items) {
  std::vector<ProposalItem> out;
  for (const ProposalItem& it : items) {
    std::u32string text = detail::decoded(strip_link_prefix(platform::trim(platform::to_u32(it.text))));
    // The length is taken after decoding and trimming: "%20a" decodes to two characters but trims
    // to one, so it is dropped.
    if (platform::trim(std::u32string_view(text)).size() < 2) continue;
    ProposalItem p = it;
    p.text = platform::to_utf8(text);
    out.push_back(std::move(p));
  }
  return out;
}

void scrub_links_and_fields(std::vector<detail::TextPart>& parts, const PerValue& per_value,
                            const Replacer& replace) {
  // Runs even when no value is live, since targets that nothing refers to are dropped as well.
  // Going first also means the later step lists its nodes from the tree as it is after the
  // removals.
  detail::drop_carrying_targets(parts, per_value);
  RawProposals raw = detail::live_proposals(per_value);
  if (raw[0].items->empty()) return;
  detail::splice_tips_and_fields(parts, per_value, raw, replace);
}

}  // namespace engine
