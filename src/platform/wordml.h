#pragma once
// The WordprocessingML document model: a .docx package opened from bytes,
// with the main document part and its headers and footers parsed, every other
// part offered as raw bytes, relationships that can be deleted by id, and a
// save back to bytes that keeps the original entry order.
//
//   platform::WordPackage pkg = platform::WordPackage::open(bytes);
//   _xmlNode* body_root = pkg.main_document().element();
//   for (const platform::Section& s : pkg.sections()) ...
//   std::string out = pkg.save();
//
// Ownership: the package owns every part, tree and relationship; Part
// pointers and tree nodes stay valid while the package lives. Not
// thread-safe: one package is used by one thread.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/xml.h"
#include "platform/zip_package.h"

namespace platform {

// Namespaces of the Office Open XML formats (transitional).
inline constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kRelIdNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// One relationship of a part. For an internal one `target_part` is the entry
// name it resolves to (relative targets resolved against the source part's
// folder, ".." and "." removed, no leading "/"); for an external one it is
// empty and `target_ref` holds the reference as written (a URL).
struct Relationship {
  std::string id;
  std::string type;
  bool external = false;
  std::string target_ref;
  std::string target_part;
};

// One part (zip entry) of the package.
class Part {
 public:
  const std::string& name() const { return name_; }

  // Root element of the part's tree when the model parses it (the main
  // document part, headers and footers); null for a part offered as bytes.
  _xmlNode* element() const;

  // The part's bytes as read (for a parsed part: the bytes it was parsed
  // from; save writes the tree instead).
  const std::string& blob() const { return data_; }
  // New bytes for a part offered as bytes, written by save.
  void set_blob(std::string bytes) { data_ = std::move(bytes); }

  // The part's relationships in document order (empty without a
  // relationships part). Throws platform::FormatError when the relationships
  // part is not well-formed XML.
  const std::vector<Relationship>& rels();
  // Deletes the relationship with this id; nothing when there is none.
  void drop_rel(std::string_view id);

  Part(std::string name, std::string data) : name_(std::move(name)), data_(std::move(data)) {}

 private:
  friend class WordPackage;
  void load_rels();

  std::string name_;
  std::string data_;
  XmlDocument tree_;            // parsed parts only
  Part* rels_part_ = nullptr;   // the entry holding this part's relationships
  bool rels_loaded_ = false;
  bool rels_dirty_ = false;
  XmlDocument rels_tree_;
  std::vector<Relationship> rels_;
};

// The six header and footer variants of a section, in the order the text
// parts list them.
enum class HeaderFooter { header, footer, even_header, even_footer, first_header, first_footer };
inline constexpr std::size_t kHeaderFooterKinds = 6;

// One section of the main document, in document order. `parts[k]` is the
// part the variant k uses: its own reference, or the one inherited from the
// nearest earlier section that has that variant; null when neither.
struct Section {
  std::array<Part*, kHeaderFooterKinds> parts{};
  std::array<bool, kHeaderFooterKinds> inherited{};
};

class WordPackage {
 public:
  // Opens a .docx from its bytes (copied; the caller's buffer may go).
  // Throws platform::FormatError when the bytes are not a zip archive, pass
  // the zip limits, lack a main document part, or when the main document,
  // a header, a footer or a relationships part is not well-formed XML.
  static WordPackage open(std::string_view bytes, const ZipLimits& limits = {});

  WordPackage(WordPackage&&) noexcept = default;
  WordPackage& operator=(WordPackage&&) noexcept = default;

  Part& main_document() { return *main_; }

  // The sections of the main document as its tree now stands.
  std::vector<Section> sections();

  // The part stored under entry name `name` (no leading "/"), or null. Part
  // names compare as the package format compares them: ASCII case ignored.
  Part* part(std::string_view name);

  // Every entry, in the archive's order.
  const std::vector<std::unique_ptr<Part>>& parts() const { return parts_; }

  // The package as a zip archive: entries in their original order, parsed
  // trees and edited relationships serialised again, every entry DEFLATEd.
  std::string save();

 private:
  WordPackage() = default;

  std::vector<std::unique_ptr<Part>> parts_;
  std::unordered_map<std::string, Part*> by_name_;
  Part* main_ = nullptr;
};

// The entry name of the relationships part of `part_name`: its folder, then
// "_rels/", then its file name plus ".rels" ("" gives "_rels/.rels").
std::string rels_name_of(std::string_view part_name);

// `target` resolved against the folder of `source_part` ("" for the package
// root): a leading "/" makes it absolute; "." and ".." segments are removed.
// The result has no leading "/".
std::string resolve_target(std::string_view source_part, std::string_view target);

// The Relationship elements of a relationships part (`bytes`) whose source
// is `source_part` ("" for the package's own), in document order, internal
// targets resolved; empty when the bytes are not well-formed XML.
std::vector<Relationship> read_rels(std::string_view bytes, std::string_view source_part);

// The source part of a relationships entry ("word/_rels/document.xml.rels"
// gives "word/document.xml", "_rels/.rels" gives ""), or nullopt when `name`
// names no relationships part.
std::optional<std::string> rels_source_of(std::string_view name);

}  // namespace platform
