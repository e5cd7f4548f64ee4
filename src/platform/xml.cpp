/*
 * Parses bytes into libxml2 trees and offers small helpers to read, edit, walk and serialise them.
 * All parsing goes through try_parse_xml, which reports failure as null; parse_xml turns that into
 * an exception. Elements and attributes are matched by namespace URI and local name, so the prefix
 * a document chose does not matter. Bulk removals first collect the nodes and free them only when
 * the traversal is over, because the traversal follows links stored in the nodes themselves.
 */
#include "platform/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/cfree.h"

namespace platform {
namespace {

using ParserCtxt = std::unique_ptr<xmlParserCtxt, CFree<&xmlFreeParserCtxt>>;


// libxml2's global parser set-up is not safe to race; do it once.
void init_libxml() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the set-up has finished.
  std::call_once(once, [] { xmlInitParser(); });
}

// A DOCTYPE never belongs in a package part; refusing it before its internal
// subset is read means no entity is ever declared, let alone expanded.
void refuse_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  // The cast relies on libxml2 passing the parser context as the SAX user data. Stopping sets
  // disableSAX on it, which try_parse_xml checks afterwards.
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Parse errors are reported by the caller's own failure; libxml2 must not
// print them.
void quiet(void*, xmlErrorPtr) {}

// A string_view need not end in a zero byte, but the libxml2 calls that take names and values
// without a length do need one.
std::string xml_str(std::string_view s) { return std::string(s); }

}  // namespace

void XmlDocFree::operator()(_xmlDoc* d) const noexcept {
  // This frees the whole tree, so node pointers taken from the document must not be used after it.
  if (d) xmlFreeDoc(d);
}

XmlDocument try_parse_xml(std::string_view bytes) {
  init_libxml();
  // libxml2 takes the length as an int; a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  ParserCtxt ctxt(xmlNewParserCtxt());
  if (!ctxt || !ctxt->sax) return nullptr;
  // Both handlers must be in place before the read call, since it does the whole parse.
  ctxt->sax->internalSubset = refuse_doctype;
  ctxt->sax->serror = quiet;
  // No XML_PARSE_NOENT (entities stay unexpanded), no DTD loading, no
  // network, and no XML_PARSE_HUGE, so libxml2's depth and size caps hold.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDocument doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    nullptr, kOptions));
  // A returned tree alone is not enough: the parse must also have run to its end without being
  // stopped, and the document must carry no DTD subset.
  if (!doc || !ctxt->wellFormed || ctxt->disableSAX || doc->intSubset || doc->extSubset) return nullptr;
  if (!xmlDocGetRootElement(doc.get())) return nullptr;
  return doc;
}

XmlDocument parse_xml(std::string_view bytes, std::string_view what) {
  XmlDocument doc = try_parse_xml(bytes);
  if (!doc) throw FormatError("the document is damaged: " + std::string(what) + " is not well-formed XML");
  return doc;
}

std::string serialize_xml(_xmlDoc* doc) {
  // This changes the document itself, not just the output, and makes the XML declaration say
  // standalone="yes".
  doc->standalone = 1;
  xmlChar* mem = nullptr;
  int len = 0;
  xmlDocDumpMemoryEnc(doc, &mem, &len, "UTF-8");
  // Ownership is taken before anything can throw, so the libxml2 buffer is released even if
  // building the result string fails.
  std::unique_ptr<xmlChar, void (*)(xmlChar*)> own(mem, [](xmlChar* p) { xmlFree(p); });
  if (!mem || len < 0) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(len));
}

_xmlNode* root_of(_xmlDoc* doc) { return xmlDocGetRootElement(doc); }

std::string text_of(const _xmlNode* el) {
  std::string out;
  // Only direct children count: for <a>x<b>y</b>z</a> the result is "xz".
  for (const xmlNode* c = el->children; c; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      out += reinterpret_cast<const char*>(c->content);
  return out;
}

void set_text(_xmlNode* el, std::string_view text) {
  for (xmlNode* c = el->children; c;) {
    // The next pointer is read first because remove_node may free c.
    xmlNode* next = c->next;
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) remove_node(c);
    c = next;
  }
  if (text.empty()) return;
  // xmlNewDocTextLen stores the text as it is (no entity parsing).
  xmlNode* t = xmlNewDocTextLen(el->doc, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
  if (!t) throw std::bad_alloc();
  // The new text goes before any remaining child, so setting "z" on <a>x<b/>y</a> gives
  // <a>z<b/></a>. With the old text nodes gone, there is no neighbouring text for libxml2 to merge
  // the new node into.
  if (el->children) {
    if (!xmlAddPrevSibling(el->children, t)) {
      // A node that could not be linked is still owned here and has to be freed by hand.
      xmlFreeNode(t);
      throw std::bad_alloc();
    }
  } else if (!xmlAddChild(el, t)) {
    xmlFreeNode(t);
    throw std::bad_alloc();
  }
}

namespace {
const xmlAttr* find_attr(const _xmlNode* el, std::string_view ns, std::string_view local) {
  if (!el || el->type != XML_ELEMENT_NODE) return nullptr;
  for (const xmlAttr* a = el->properties; a; a = a->next) {
    if (local != reinterpret_cast<const char*>(a->name)) continue;
    const bool has_ns = a->ns && a->ns->href;
    // An empty ns matches only attributes without a namespace: asking for "id" that way does not
    // find w:id, even though both have the local name "id".
    if (ns.empty() ? !has_ns : (has_ns && ns == reinterpret_cast<const char*>(a->ns->href))) return a;
  }
  return nullptr;
}
}  // namespace

std::string attr_of(const _xmlNode* el, std::string_view ns, std::string_view local) {
  const xmlAttr* a = find_attr(el, ns, local);
  if (!a) return {};
  std::string out;
  // libxml2 keeps an attribute's value as a list of child nodes, so the pieces are joined. An
  // absent attribute and an empty one both give ""; has_attr tells them apart.
  for (const xmlNode* c = a->children; c; c = c->next)
    if (c->content) out += reinterpret_cast<const char*>(c->content);
  return out;
}

bool has_attr(const _xmlNode* el, std::string_view ns, std::string_view local) {
  return find_attr(el, ns, local) != nullptr;
}

void set_attr(_xmlNode* el, std::string_view ns, std::string_view local, std::string_view value) {
  const std::string name = xml_str(local), val = xml_str(value);
  xmlNs* nsp = nullptr;
  if (!ns.empty()) {
    const std::string href = xml_str(ns);
    // A declaration already in scope is reused; only when there is none is a new one added on this
    // element, with the prefix ns0. With an empty ns, nsp stays null and the attribute gets no
    // namespace.
    nsp = xmlSearchNsByHref(el->doc, el, reinterpret_cast<const xmlChar*>(href.c_str()));
    if (!nsp) nsp = xmlNewNs(el, reinterpret_cast<const xmlChar*>(href.c_str()), reinterpret_cast<const xmlChar*>("ns0"));
    if (!nsp) throw std::bad_alloc();
  }
  // xmlSetNsProp keeps the value as plain text; serialising escapes it.
  if (!xmlSetNsProp(el, nsp, reinterpret_cast<const xmlChar*>(name.c_str()),
                    reinterpret_cast<const xmlChar*>(val.c_str())))
    throw std::bad_alloc();
}

// The view points into the node's own storage, so it must not outlive the node; the same holds for
// ns_of.
std::string_view local_name(const _xmlNode* node) {
  if (!node || node->type != XML_ELEMENT_NODE || !node->name) return {};
  return reinterpret_cast<const char*>(node->name);
}

std::string_view ns_of(const _xmlNode* node) {
  if (!node || node->type != XML_ELEMENT_NODE || !node->ns || !node->ns->href) return {};
  return reinterpret_cast<const char*>(node->ns->href);
}

bool is_element(const _xmlNode* node, std::string_view ns, std::string_view local) {
  if (!node || node->type != XML_ELEMENT_NODE) return false;
  if (std::strlen(reinterpret_cast<const char*>(node->name)) != local.size() ||
      local.compare(reinterpret_cast<const char*>(node->name)) != 0)
    return false;
  return ns_of(node) == ns;
}

void remove_node(_xmlNode* node) {
  // Unlinking comes first, as freeing alone would leave the parent and siblings pointing at
  // released memory.
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

std::size_t remove_elements(_xmlNode* root, const std::function<bool(_xmlNode*)>& match) {
  std::vector<xmlNode*> doomed;
  walk_elements(root, [&](xmlNode* n) {
    // Returning true here means "not matched, keep descending", so matches at any depth are found.
    if (!match(n)) return true;
    doomed.push_back(n);
    return false;  // its subtree goes with it
  });
  // Freeing waits until the walk is done, because walk_elements still reads a node's next and
  // parent links after visiting it.
  for (xmlNode* n : doomed) remove_node(n);
  return doomed.size();
}

namespace {

// Every comment and processing instruction of `doc`, in document order.
std::vector<xmlNode*> comments_and_pis(xmlDoc* doc) {
  std::vector<xmlNode*> out;
  // Each call handles one list of siblings and recurses into an element's children before moving
  // on, which gives document order.
  std::function<void(xmlNode*)> visit = [&](xmlNode* first) {
    for (xmlNode* n = first; n; n = n->next) {
      if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) out.push_back(n);
      else if (n->type == XML_ELEMENT_NODE) visit(n->children);
    }
  };
  // Nesting is capped at parse time, so the recursion is bounded.
  visit(doc->children);
  return out;
}

}  // namespace

std::vector<std::string> comment_and_pi_texts(_xmlDoc* doc) {
  std::vector<std::string> out;
  for (xmlNode* n : comments_and_pis(doc)) {
    std::string t;
    // A processing instruction with target "a" and data "b" gives "a b", and one without data just
    // "a". An empty comment still adds an empty string, so there is one result per node.
    if (n->type == XML_PI_NODE && n->name) t = reinterpret_cast<const char*>(n->name);
    if (n->content) t += (t.empty() ? "" : " ") + std::string(reinterpret_cast<const char*>(n->content));
    out.push_back(std::move(t));
  }
  return out;
}

std::size_t remove_comments_and_pis(_xmlDoc* doc) {
  const std::vector<xmlNode*> doomed = comments_and_pis(doc);
  // Comments and processing instructions hold no other collected node, so freeing one cannot
  // invalidate a later entry.
  for (xmlNode* n : doomed) remove_node(n);
  return doomed.size();
}

void walk_elements(_xmlNode* root, const std::function<bool(_xmlNode*)>& visit) {
  xmlNode* n = root->children;
  while (n) {
    // Other node types are stepped over without calling visit or looking inside them.
    const bool descend = n->type == XML_ELEMENT_NODE && visit(n);
    if (descend && n->children) {
      n = n->children;
      continue;
    }
    // From a last sibling the walk climbs until some ancestor has a next sibling, and it stops on
    // reaching root, so root's own siblings are not visited. With children a and c under root and
    // b inside a, the order is a, b, back up to a, c, then root ends it.
    while (n && !n->next) {
      n = n->parent;
      if (n == root) return;
    }
    if (n) n = n->next;
  }
}

}  // namespace platform
