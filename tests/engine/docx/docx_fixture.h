#pragma once
// Small .docx packages for tests, built in memory with the package layer.
//
//   std::string bytes = DocxFixture{}.body("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>").bytes();
//
// The main document declares the prefixes w, r, a, pic, wp, wps, mc, v and
// w14, so fixture bodies can use them directly.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/wordml.h"
#include "platform/zip_package.h"

namespace fixture {

inline constexpr const char* kNsDecls =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
    R"( xmlns:v="urn:schemas-microsoft-com:vml")"
    R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")";

inline constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A part with WordprocessingML content: `root` element (e.g. "w:hdr") around `inner`.
inline std::string word_part(const std::string& root, const std::string& inner) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<" + root + kNsDecls +
         ">" + inner + "</" + root + ">";
}

inline std::string rels_part(const std::string& inner) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + inner +
         "</Relationships>";
}

// One relationship; `tail` is the last segment of its type ("header").
inline std::string rel(const std::string& id, const std::string& tail, const std::string& target,
                       bool external = false) {
  return R"(<Relationship Id=")" + id + R"(" Type=")" + kRelBase + tail + R"(" Target=")" + target + "\"" +
         (external ? R"( TargetMode="External")" : "") + "/>";
}

struct DocxFixture {
  std::string main_name = "word/document.xml";  // the main document part
  std::string body_xml;
  std::string doc_rels;      // Relationship elements of word/_rels/document.xml.rels
  std::string pkg_rels;      // extra Relationship elements of _rels/.rels
  std::string overrides;     // extra Override elements of [Content_Types].xml
  std::vector<platform::ZipEntry> extra;

  DocxFixture& body(std::string b) { body_xml = std::move(b); return *this; }
  DocxFixture& rels(std::string r) { doc_rels += r; return *this; }
  DocxFixture& part(std::string name, std::string data) {
    extra.push_back({std::move(name), std::move(data)});
    return *this;
  }

  std::vector<platform::ZipEntry> entries() const {
    std::vector<platform::ZipEntry> e;
    e.push_back({"[Content_Types].xml",
                 std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
                     R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                     R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                     R"(<Default Extension="xml" ContentType="application/xml"/>)"
                     R"(<Override PartName="/)" + main_name + R"(" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)" +
                     overrides + "</Types>"});
    e.push_back({"_rels/.rels", rels_part(rel("rId1", "officeDocument", main_name) + pkg_rels)});
    e.push_back({main_name, word_part("w:document", "<w:body>" + body_xml + "</w:body>")});
    e.push_back({platform::rels_name_of(main_name), rels_part(doc_rels)});
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  // The package. With DOCX_FIXTURE_DIR set, each package is also written
  // there, so that a sweep can run the tool over every fixture the tests make.
  std::string bytes() const {
    std::string zip = platform::write_zip(entries());
    if (const char* dir = std::getenv("DOCX_FIXTURE_DIR"))
      std::ofstream(std::string(dir) + "/" + std::to_string(std::hash<std::string>{}(zip)) + ".docx", std::ios::binary)
          .write(zip.data(), static_cast<std::streamsize>(zip.size()));
    return zip;
  }
};

// A paragraph of one run per text.
inline std::string para(std::initializer_list<std::string> runs) {
  std::string out = "<w:p>";
  for (const std::string& t : runs) out += R"(<w:r><w:t xml:space="preserve">)" + t + "</w:t></w:r>";
  return out + "</w:p>";
}

// The data of the entry `name` of a written package; "<absent>" when it has none.
inline std::string entry(const std::string& zip, const std::string& name) {
  for (const platform::ZipEntry& e : platform::read_zip(zip))
    if (e.name == name) return e.data;
  return "<absent>";
}

// The entry names of a written package in order, each followed by a space.
inline std::string names(const std::string& zip) {
  std::string out;
  for (const platform::ZipEntry& e : platform::read_zip(zip)) out += e.name + " ";
  return out;
}

}  // namespace fixture
