// libFuzzer target over the .docx package reader and run_docx.
//
// Input: either the bytes of a would-be .docx (starting with "PK"), or, so
// that mutations reach the XML rather than break zip checksums, up to six
// pieces separated by 0x01 bytes that a fixed package skeleton is built
// around: the body of word/document.xml, the inside of word/footnotes.xml,
// the relationships of the main document, docProps/core.xml, the inside of
// word/settings.xml and docProps/app.xml.
//
// Opening must either succeed or fail
// with FormatError (never crash, hang or throw anything else); a package
// that opens is redacted with fixed items (even-sized inputs) or with a
// proposal callback that proposes the first words of each line of the text
// it is given (odd-sized inputs), and the result must be self-consistent:
// no copy when the gate found leaks, and every delivered copy opens again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/docx/docx_redact.h"
#include "engine/errors.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "platform/wordml.h"
#include "platform/zip_package.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::vector<engine::ProposalItem> first_words(const std::u32string& text) {
  std::vector<engine::ProposalItem> out;
  std::size_t from = 0;
  while (from < text.size() && out.size() < 16) {
    std::size_t nl = text.find(U'\n', from);
    std::u32string line = text.substr(from, nl == std::u32string::npos ? std::u32string::npos : nl - from);
    out.push_back({platform::to_utf8(line.substr(0, 24)), std::string(out.size() % 2 ? "PERSON" : "OTHER")});
    if (nl == std::u32string::npos) break;
    from = nl + 1;
  }
  return out;
}

const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const char* kNs =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";

std::string package_of(std::string_view pieces) {
  std::vector<std::string> p(6);
  std::size_t k = 0;
  for (char c : pieces) {
    if (c == '\x01') {
      if (++k == p.size()) break;
    } else {
      p[k] += c;
    }
  }
  const std::string rels_open =
      std::string(kDecl) + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  const std::string rel_base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return platform::write_zip({
      {"[Content_Types].xml", std::string(kDecl) + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"_rels/.rels", rels_open + R"(<Relationship Id="rId1" Type=")" + rel_base +
                          R"(officeDocument" Target="word/document.xml"/><Relationship Id="rC" Type=")" + rel_base +
                          R"(metadata/core-properties" Target="docProps/core.xml"/><Relationship Id="rA" Type=")" + rel_base +
                          R"(extended-properties" Target="docProps/app.xml"/></Relationships>)"},
      {"word/document.xml", std::string(kDecl) + "<w:document" + kNs + "><w:body>" + p[0] + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels", rels_open + R"(<Relationship Id="rN" Type=")" + rel_base +
                                           R"(footnotes" Target="footnotes.xml"/><Relationship Id="rS" Type=")" + rel_base +
                                           R"(settings" Target="settings.xml"/>)" + p[2] + "</Relationships>"},
      {"word/settings.xml", std::string(kDecl) + "<w:settings" + kNs + ">" + p[4] + "</w:settings>"},
      {"docProps/app.xml", p[5]},
      {"word/footnotes.xml", std::string(kDecl) + "<w:footnotes" + kNs + ">" + p[1] + "</w:footnotes>"},
      {"docProps/core.xml", p[3]},
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string built = input.starts_with("PK") ? std::string() : package_of(input);
  const std::string_view bytes = input.starts_with("PK") ? input : std::string_view(built);
  try {
    platform::WordPackage pkg = platform::WordPackage::open(bytes);
    (void)engine::extract_docx_text(pkg);
  } catch (const platform::FormatError&) {
    return 0;
  }
  try {
    engine::DocxRunResult r =
        size % 2 == 0
            ? engine::run_docx(bytes, "tag",
                               std::vector<engine::ProposalItem>{{"Mira Tollan", std::string("PERSON")},
                                                                 {"mira@example.com", std::string("EMAIL")},
                                                                 {"0412 345 678", std::string("PHONE_NUMBER")}})
            : engine::run_docx(bytes, "pseudo", std::nullopt, first_words);
    check(r.leaks.empty() == r.out_bytes.has_value(), "a copy exactly when the gate passed");
    check(!(r.ok && r.vacuous), "ok and vacuous at once");
    if (r.out_bytes) (void)engine::docx_text(*r.out_bytes);
  } catch (const engine::InvalidInput&) {
    // A part that does not parse (a footnotes part, say) is refused.
  }
  return 0;
}
