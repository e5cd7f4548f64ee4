#pragma once
// Tracked-change flattening and the package scrub of the DOCX pipeline, with
// the gate feeds that re-read the same surfaces.
//
// Before extraction every text part is flattened to its "all changes
// accepted" form; after saving, the package is rewritten without the fields
// and side parts that carry identities (authors, company, custom properties,
// people, thumbnail, custom XML). The gate feeds mirror the scrub exactly:
// machine fields (counts, dates) are neither blanked nor gated, so a word
// count can never collide with a redacted number and block a clean copy.
//
// Part of the docx_redact unit. Not thread-safe per package; the byte-level
// functions are pure.
#include <map>
#include <unordered_map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/docx/docx_xml.h"
#include "platform/zip_package.h"

namespace engine::detail {

// Core-property fields that keep their text (written by the application).
inline constexpr std::string_view CORE_MACHINE[] = {"created", "modified", "revision", "lastPrinted"};
// Extended-property fields that are blanked (besides every string of
// TitlesOfParts and HLinks). Template is the attached template's path, which
// holds the author's user name.
inline constexpr std::string_view APP_USER_FIELDS[] = {"Manager", "Company", "HyperlinkBase", "Template"};
// Written in place of a property part that is not well-formed XML.
extern const std::string_view EMPTY_CORE;
extern const std::string_view EMPTY_APP;
// Relationship type endings dropped from the package and main-document relationships.
inline constexpr std::string_view PKG_DROP_RELTAILS[] = {"/custom-properties", "/metadata/thumbnail"};
// The glossary document (building blocks, Quick Parts) is dropped whole: a
// second main document nobody reads in a copy made for sharing.
inline constexpr std::string_view DOC_DROP_RELTAILS[] = {"/relationships/people", "/relationships/customXml",
                                                         "/relationships/glossaryDocument"};

// The element's local name; the empty text for comments and processing
// instructions.
std::string_view localname(const _xmlNode* node);

// Flattens the part's tree in place: deleted and moved-away content and
// formatting-change records go, w:ins and w:moveTo are replaced by their
// children, and w:author, w:initials and w:ed are blanked everywhere.
void flatten_revisions(TextPart& part);

// Gate feed: leftover deleted text and reviser names of the text parts,
// joined by line feeds (empty after a correct flattening).
std::u32string revision_text(std::vector<TextPart>& parts);

// The entries of a package, looked up by part name as the package format
// compares names (ASCII case ignored), in archive order.
class PackageEntries {
 public:
  // Throws platform::FormatError when `bytes` are not a readable zip archive.
  explicit PackageEntries(std::string_view bytes);
  std::vector<platform::ZipEntry>& list() { return list_; }
  const std::vector<platform::ZipEntry>& list() const { return list_; }
  // The data of the entry named `name` (no leading "/"), or null.
  std::string* find(std::string_view name);
  const std::string* find(std::string_view name) const;

 private:
  std::vector<platform::ZipEntry> list_;
  std::unordered_map<std::string, std::size_t> index_;  // part_key -> position
};

// Entry names (as stored) of every core, app and custom property part: the
// default name when it exists, and every part the package relationships name
// with that type, resolved as the package format resolves targets.
struct PropPartNames {
  std::vector<std::string> core, app, custom;
};
inline constexpr std::string_view DEFAULT_CORE = "docProps/core.xml";
inline constexpr std::string_view DEFAULT_APP = "docProps/app.xml";
inline constexpr std::string_view DEFAULT_CUSTOM = "docProps/custom.xml";
PropPartNames prop_part_names(const PackageEntries& entries);

// The main document part named by the package relationships (type
// ".../officeDocument"), or "word/document.xml" when none exists.
std::string main_part_name(const PackageEntries& entries);

std::string blank_core(std::string_view bytes);
// Blanks Manager, Company, HyperlinkBase, Template and every string of
// TitlesOfParts and HLinks.
std::string blank_app(std::string_view bytes);
// The string values (lpstr, lpwstr, bstr) below `el`: the titles of
// TitlesOfParts, the cached targets of HLinks.
std::vector<_xmlNode*> title_strings(_xmlNode* el);

// word/settings.xml without the document variables, the mail-merge set-up
// (data source paths, connection strings, queries) and the attached
// template's reference. Bytes that do not parse come back unchanged.
std::string scrub_settings(std::string_view bytes);

// The relationships part without relationships whose type ends in one of
// `tails`, and the internal targets (as written) of those dropped. Bytes that
// do not parse come back unchanged.
std::pair<std::string, std::vector<std::string>> drop_rels(std::string_view bytes,
                                                           const std::vector<std::string_view>& tails);
// The content types without Override elements for `removed` part names
// (compared as part names).
std::string drop_overrides(std::string_view bytes, const std::set<std::string>& removed);

// The saved package rewritten without identity-bearing fields and parts:
// property fields blanked; custom properties, people, thumbnail, custom XML,
// the glossary document, embedded objects (OLE objects, a chart's
// workbook, alternative-format chunks, ActiveX controls; linked objects lose
// their link) and
// what only they use deleted with every relationship to them, the elements
// that referred to those, and their content-type overrides; document variables, mail merge and the
// attached template gone from the settings; image metadata stripped.
// Entries keep their order, each DEFLATEd.
std::string scrub_package(std::string_view bytes);

// The element's text as a one-item list when it has a non-blank character.
std::vector<std::string> words(const _xmlNode* el);
std::vector<std::string> core_words(std::string_view bytes);
std::vector<std::string> app_words(std::string_view bytes);

// Gate feed of the property and side parts of the final package bytes.
std::u32string docprops_text(std::string_view bytes);

// The package-wide backstop of the gate: every entry of the final bytes read
// as text. XML parts give their element texts and attribute values (each a
// line, percent-decoded), except machine property fields, field instructions
// (read keyword-aware by the link feed), WordprocessingML formatting
// attributes and values without a letter; JPEG and PNG files give their
// metadata; any other entry gives its runs of printable text (UTF-8 and
// UTF-16) of at least 8 characters.
std::u32string package_text(std::string_view bytes);

}  // namespace engine::detail
