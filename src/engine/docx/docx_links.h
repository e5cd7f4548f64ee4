#pragma once
// Link targets, ScreenTips and field instructions: document text that lives
// outside w:t and so outside the rendition.
//
// Every surface is matched in its percent-decoded form (the matcher reads
// "%20" as digits, so an encoded value would pass both scrub and gate).
// links_and_fields_text_of is the one view of these surfaces: the detectors
// read it with the body, the scrub judges by it, and the gate re-reads it.
// A field's leading keyword (PAGE, HYPERLINK, ...) is never redacted nor
// read, so a redacted surname "Page" leaves page numbering alone.
//
// Offsets are code points; not thread-safe per package.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/docx/docx_xml.h"
#include "engine/types.h"

namespace engine {

// The decoded external hyperlink targets, ScreenTips and field instructions
// (keywords excluded) of the parts, one per line.
std::u32string links_and_fields_text_of(std::vector<detail::TextPart>& parts);

// The body's record with the occurrences found on link and field surfaces
// added (a value found only there is added with its own record).
PerValue with_link_hits(const PerValue& body, const PerValue& links);

// The items keyed by their plain form: trimmed, without a "mailto:", "tel:"
// or "fax:" prefix, percent-decoded; items shorter than 2 characters dropped.
std::vector<ProposalItem> plain_items(const std::vector<ProposalItem>& items);

// Drops every external hyperlink target that carries a redacted value or is
// no longer referenced (unwrapping or removing whatever used it), then
// redacts inside ScreenTips, the other attribute surfaces (attr_surfaces)
// and field instructions in place with `replace`.
void scrub_links_and_fields(std::vector<detail::TextPart>& parts, const PerValue& per_value,
                            const Replacer& replace);

namespace detail {

// The last path segment of a relationship type (".../hyperlink" -> "hyperlink").
std::string_view type_tail(std::string_view type);

// Field keywords: a leading word of an instruction counts as its keyword
// only when its upper-case form is one of these.
inline constexpr std::string_view FIELD_KEYWORDS[] = {
    "ADDIN", "ADDRESSBLOCK", "ADVANCE", "ASK", "AUTHOR", "AUTONUM", "AUTONUMLGL", "AUTONUMOUT",
    "AUTOTEXT", "AUTOTEXTLIST", "BARCODE", "BIBLIOGRAPHY", "BIDIOUTLINE", "CITATION", "COMMENTS",
    "COMPARE", "CREATEDATE", "DATA", "DATABASE", "DATE", "DDE", "DDEAUTO", "DISPLAYBARCODE",
    "DOCPROPERTY", "DOCVARIABLE", "EDITTIME", "EMBED", "EQ", "FILENAME", "FILESIZE", "FILLIN",
    "FORMCHECKBOX", "FORMDROPDOWN", "FORMTEXT", "GLOSSARY", "GOTOBUTTON", "GREETINGLINE", "HYPERLINK",
    "IF", "IMPORT", "INCLUDE", "INCLUDEPICTURE", "INCLUDETEXT", "INDEX", "INFO", "KEYWORDS",
    "LASTSAVEDBY", "LINK", "LISTNUM", "MACROBUTTON", "MERGEBARCODE", "MERGEFIELD", "MERGEREC",
    "MERGESEQ", "NEXT", "NEXTIF", "NOTEREF", "NUMCHARS", "NUMPAGES", "NUMWORDS", "OCX", "PAGE",
    "PAGEREF", "PRINT", "PRINTDATE", "PRIVATE", "QUOTE", "RD", "REF", "REVNUM", "SAVEDATE", "SECTION",
    "SECTIONPAGES", "SEQ", "SET", "SHAPE", "SKIPIF", "STYLEREF", "SUBJECT", "SUBSCRIBER", "SYMBOL",
    "TA", "TC", "TEMPLATE", "TIME", "TITLE", "TOA", "TOC", "USERADDRESS", "USERINITIALS", "USERNAME",
    "XE"};

struct ExternalTarget {
  TextPart* part = nullptr;
  std::string id;
  std::u32string decoded;
};
std::vector<ExternalTarget> external_targets(std::vector<TextPart>& parts);

// A contiguous stretch of one field's w:instrText runs inside one paragraph.
using Block = std::vector<Segment>;
using Field = std::vector<Block>;
// The complex fields of the part, each a list of non-empty blocks: closed
// fields in closing order, then fields left open, then the continuation
// field (instructions seen while no field was open).
std::vector<Field> part_fields(const TextPart& part);

void drop_carrying_targets(std::vector<TextPart>& parts, const PerValue& per_value);
void splice_tips_and_fields(std::vector<TextPart>& parts, const PerValue& per_value, const RawProposals& raw,
                            const Replacer& replace);

// The decoded text when it carries a redacted value (count above 0), else nullopt.
std::optional<std::u32string> carrying(const PerValue& per_value, std::u32string_view text);
// For each of `texts` (already decoded), whether it carries a redacted value:
// carrying() of many texts in one search.
std::vector<char> carrying_each(const PerValue& per_value, const std::vector<std::u32string>& texts);

// Percent-decoding rounds (at most DECODE_ROUNDS), each also removing the
// characters XML does not allow; the text itself is not listed.
std::vector<std::u32string> decode_rounds(std::u32string_view text);
// The last round's result, or the text itself when nothing decodes.
std::u32string decoded(std::u32string_view text);

// Re-homing a block that decoding changed: its first run takes the decoded
// text, every later run the empty text.
struct Rehome {
  std::vector<_xmlNode*> nodes;
  std::u32string text;
};
struct DecodedBlocks {
  std::vector<Segment> segments;  // one list across the field's blocks
  std::vector<Rehome> plan;
  std::u32string text;            // the join of the segments' texts
};
DecodedBlocks decoded_blocks(const Field& field);
void rehome(const std::vector<Rehome>& plan);

// The field's instruction as the gate reads it, from the elements as they are now.
std::u32string field_text(const Field& field);
// Empties every instruction run of the field.
void blank_field(const Field& field);

// End of the instruction's leading field keyword (after leading blanks), or 0.
std::size_t keyword_end(std::u32string_view text);
std::u32string sans_keyword(std::u32string_view text);
// Spans of the proposals on an instruction, minus those ending within its keyword.
std::vector<Span> instr_spans(const RawProposals& raw, std::u32string_view text);

// Every ScreenTip: (element, namespace, attribute) with a non-empty w:tooltip
// or namespace-less tooltip, in document order, w:tooltip first.
struct TooltipAttr {
  _xmlNode* el = nullptr;
  std::string_view ns;
  std::string_view local;
};
std::vector<TooltipAttr> tooltip_attrs(const TextPart& part);

// Every attribute that holds text a person wrote but that no w:t shows, in
// document order: ScreenTips; content-control names, tags and list items
// (w:alias, w:tag, w:listItem); picture and shape names and alt text
// (descr, title, name of wp:docPr and any cNvPr; VML alt and o:title);
// the words of legacy WordArt (v:textpath string);
// legacy form-field names, help texts, defaults and list entries. Each
// non-empty one is listed. Read with the link text, redacted in place like
// a ScreenTip.
std::vector<TooltipAttr> attr_surfaces(const TextPart& part);

}  // namespace detail
}  // namespace engine
