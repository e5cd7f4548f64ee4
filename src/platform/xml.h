#pragma once
// XML parts of an Office package through libxml2, hardened for untrusted input.
//
// Parsing never touches the network, never loads or expands a DTD (a part
// with a DOCTYPE is refused outright, which also rules out billion-laughs
// entities), keeps libxml2's default nesting cap of 256 levels (XML_PARSE_HUGE
// stays off) and prints nothing. Serialising writes an XML declaration with
// encoding UTF-8 and standalone="yes".
//
// libxml2 types are only declared here; units that walk trees include
// <libxml/tree.h> themselves. Thread-safety: each document is used by one
// thread at a time; the functions themselves are safe from any thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace platform {

struct XmlDocFree {
  void operator()(_xmlDoc* d) const noexcept;
};
using XmlDocument = std::unique_ptr<_xmlDoc, XmlDocFree>;

// The parsed document, or null when `bytes` are not well-formed XML, carry a
// DOCTYPE, nest too deep or have no root element.
XmlDocument try_parse_xml(std::string_view bytes);

// Like try_parse_xml, but throws platform::FormatError naming `what` (a part
// name, never user text) when the bytes cannot be parsed.
XmlDocument parse_xml(std::string_view bytes, std::string_view what);

// The document as UTF-8 bytes with `<?xml version="1.0" encoding="UTF-8"
// standalone="yes"?>`; text and attribute values are escaped by libxml2.
std::string serialize_xml(_xmlDoc* doc);

// The root element of `doc` (never null for a parsed document).
_xmlNode* root_of(_xmlDoc* doc);

// The element's own text: its direct text and CDATA children joined (for a
// leaf element, its whole content), UTF-8.
std::string text_of(const _xmlNode* el);

// Replaces the element's direct text children by one text node holding `text`
// (none when empty); child elements stay. The text is stored raw and escaped
// on output, so "<" or "&" in it are plain characters.
void set_text(_xmlNode* el, std::string_view text);

// The value of attribute `local` in namespace `ns` (no namespace when `ns` is
// empty), or the empty text when absent.
std::string attr_of(const _xmlNode* el, std::string_view ns, std::string_view local);
bool has_attr(const _xmlNode* el, std::string_view ns, std::string_view local);

// Sets attribute `local` of namespace `ns` (empty: no namespace) to `value`,
// stored raw and escaped on output. The namespace must be declared in scope
// of `el` (true for every attribute the pipeline rewrites in place).
void set_attr(_xmlNode* el, std::string_view ns, std::string_view local, std::string_view value);

// The element's local name and namespace URI (empty for none, or for a node
// that is not an element: comments and processing instructions read as "").
std::string_view local_name(const _xmlNode* node);
std::string_view ns_of(const _xmlNode* node);

// Whether `node` is an element named `local` in namespace `ns`.
bool is_element(const _xmlNode* node, std::string_view ns, std::string_view local);

// Unlinks `node` from its tree and frees it with everything inside it.
void remove_node(_xmlNode* node);

// Removes every element below `root` (not `root` itself) for which
// match(element) is true, each with its subtree, and returns how many it
// removed. Elements inside a matched one are never offered to `match`: they
// go with it, so nothing is freed twice. The one way the pipeline deletes
// elements; `match` must not unlink or free nodes.
std::size_t remove_elements(_xmlNode* root, const std::function<bool(_xmlNode*)>& match);

// The comments and processing instructions anywhere in `doc` (before and
// after the root element too), in document order: a comment's text, a
// processing instruction's target and data joined by a blank. Word never
// shows them, yet they travel with the file.
std::vector<std::string> comment_and_pi_texts(_xmlDoc* doc);

// Removes every comment and processing instruction of `doc` (the XML
// declaration is not one) and returns how many it removed.
std::size_t remove_comments_and_pis(_xmlDoc* doc);

// Pre-order walk of the elements below `root` (not `root` itself), calling
// visit(element); when visit returns false the element's subtree is skipped.
// `visit` must not unlink or free nodes.
void walk_elements(_xmlNode* root, const std::function<bool(_xmlNode*)>& visit);

}  // namespace platform
