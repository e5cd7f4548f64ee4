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
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/docx/docx_xml.h"

namespace engine::detail {

// Core-property fields that keep their text (written by the application).
inline constexpr std::string_view CORE_MACHINE[] = {"created", "modified", "revision", "lastPrinted"};
// Extended-property fields that are blanked (besides every lpstr of TitlesOfParts).
inline constexpr std::string_view APP_USER_FIELDS[] = {"Manager", "Company", "HyperlinkBase"};
// Written in place of a property part that is not well-formed XML.
extern const std::string_view EMPTY_CORE;
extern const std::string_view EMPTY_APP;
// Relationship type endings dropped from the package and main-document relationships.
inline constexpr std::string_view PKG_DROP_RELTAILS[] = {"/custom-properties", "/metadata/thumbnail"};
inline constexpr std::string_view DOC_DROP_RELTAILS[] = {"/relationships/people", "/relationships/customXml"};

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

// Entry names of the core, app and custom property parts: the defaults,
// overridden by the package relationships when they name them.
struct PropPartNames {
  std::string core = "docProps/core.xml";
  std::string app = "docProps/app.xml";
  std::string custom = "docProps/custom.xml";
};
PropPartNames prop_part_names(const std::map<std::string, std::string>& entries);

std::string blank_core(std::string_view bytes);
std::string blank_app(std::string_view bytes);
std::vector<_xmlNode*> title_strings(_xmlNode* titles_of_parts);

// The relationships part without relationships whose type ends in one of
// `tails`, and the internal targets (as written) of those dropped. Bytes that
// do not parse come back unchanged.
std::pair<std::string, std::vector<std::string>> drop_rels(std::string_view bytes,
                                                           const std::vector<std::string_view>& tails);
// The content types without Override elements for `removed` entry names.
std::string drop_overrides(std::string_view bytes, const std::set<std::string>& removed);

// The saved package rewritten without identity-bearing fields and parts;
// entries keep their order, each DEFLATEd.
std::string scrub_package(std::string_view bytes);

// The element's text as a one-item list when it has a non-blank character.
std::vector<std::string> words(const _xmlNode* el);
std::vector<std::string> core_words(std::string_view bytes);
std::vector<std::string> app_words(std::string_view bytes);

// Gate feed of the property and side parts of the final package bytes.
std::u32string docprops_text(std::string_view bytes);

}  // namespace engine::detail
