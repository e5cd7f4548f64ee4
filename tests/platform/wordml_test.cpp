// The .docx package layer: zip limits, hardened XML, the part graph, sections
// and save. Fixtures are built in memory (tests/engine/docx/docx_fixture.h).
#include "platform/image_meta.h"
#include "platform/wordml.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "../engine/docx/docx_fixture.h"
#include "platform/errors.h"

using fixture::DocxFixture;
using fixture::entry;
using fixture::names;
using fixture::para;
using fixture::rel;
using platform::ZipEntry;

// The names are deliberately unsorted and one entry is empty, so a writer that sorted entries or
// dropped empty ones would fail the comparison.
TEST(Zip, RoundTripKeepsOrderAndCompresses) {
  std::vector<ZipEntry> in = {{"z.xml", std::string(100000, 'a')}, {"a/b.bin", "\x01\x02"}, {"m.txt", ""}};
  std::string zip = platform::write_zip(in);
  EXPECT_EQ(platform::read_zip(zip), in);
  EXPECT_LT(zip.size(), 5000u);                   // DEFLATE, not stored
  EXPECT_EQ(platform::write_zip(in), zip);        // fixed dates: equal input, equal bytes
}

TEST(Zip, RefusesWhatItCannotSafelyRead) {
  // Holds two entries of 4096 and 1 bytes, 4097 in total. The limits below are measured against
  // these uncompressed sizes.
  std::string small = platform::write_zip({{"a", std::string(4096, 'x')}, {"b", "y"}});
  struct Case {
    const char* name;
    std::string bytes;
    platform::ZipLimits limits;
  };
  // The limits are, in order, the number of entries, the bytes in one entry and the bytes in
  // total. Each of the last three rows breaks just one of them: 4096 exceeds 1000, 4097 exceeds
  // 4096 by a single byte, and two entries exceed one.
  const Case cases[] = {
      {"not a zip", "PK\x03\x04 this is not an archive", {}},
      {"empty input", "", {}},
      {"entry over its cap", small, {10, 1000, 1 << 20}},
      {"total over its cap", small, {10, 1 << 20, 4096}},
      {"too many entries", small, {1, 1 << 20, 1 << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(platform::read_zip(c.bytes, c.limits), platform::FormatError);
  }
}

TEST(Zip, APasswordProtectedDocumentIsCalledThat) {
  // Word encrypts a protected .docx into an OLE compound file.
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
  // The exception type alone would not tell this case from any other bad archive, so the message
  // is checked too.
  try {
    platform::read_zip(ole);
    FAIL();
  } catch (const platform::FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("password-protected"), std::string::npos) << e.what();
  }
}

TEST(Zip, DefaultCapStopsABomb) {
  // 300 MiB of zeros deflates to well under a megabyte.
  std::string bomb = platform::write_zip({{"word/document.xml", std::string(300u << 20, '\0')}});
  // Shows that the archive itself is small, so the refusal below has to come from the unpacked
  // size.
  ASSERT_LT(bomb.size(), 1u << 20);
  try {
    // No limits are passed, so this exercises the ones open() applies by default.
    platform::WordPackage::open(bomb);
    FAIL() << "opened a zip bomb";
  } catch (const platform::FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
}

TEST(Xml, RefusesDoctypesAndBrokenXml) {
  // The two DOCTYPE rows would be well-formed if entities were expanded: one multiplies its text
  // through nested entities, the other pulls in a local file. They are expected to fail because of
  // the DOCTYPE itself.
  const char* cases[] = {
      "<a>unclosed",
      "",
      R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY x "xx"><!ENTITY y "&x;&x;&x;&x;">]><a>&y;</a>)",
      R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]><a>&e;</a>)",
      R"(<a>&undeclared;</a>)",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // try_parse_xml reports failure as a null document, whereas the package tests below expect
    // FormatError.
    EXPECT_EQ(platform::try_parse_xml(c), nullptr);
  }
  // libxml2's nesting cap (no XML_PARSE_HUGE) stops pathological depth.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_EQ(platform::try_parse_xml(deep), nullptr);
}

TEST(Xml, SerialisesWithStandaloneDeclarationAndEscapesText) {
  auto doc = platform::parse_xml("<a xmlns:w='urn:w'><b w:k='1'>x</b></a>", "test");
  // The first child is <b> only because the source has no white space between the tags. The node
  // belongs to doc and is valid only while doc lives.
  xmlNode* b = platform::root_of(doc.get())->children;
  platform::set_text(b, "<&> \"Mira\"");
  // The attribute is addressed by namespace URI and local name. The existing w:k is replaced and
  // keeps its prefix, as the output check shows.
  platform::set_attr(b, "urn:w", "k", "a&b<");
  std::string out = platform::serialize_xml(doc.get());
  // rfind with position 0 can match only at the very start, so this means "begins with".
  EXPECT_EQ(out.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 0), 0u) << out;
  // Quotes need no escaping inside element text, so they stay as typed, while & and < are escaped
  // in both the text and the attribute.
  EXPECT_NE(out.find(R"(<b w:k="a&amp;b&lt;">&lt;&amp;&gt; "Mira"</b>)"), std::string::npos) << out;
  // The reparsed document is a temporary that lives until the end of this full expression, long
  // enough for text_of to read from it.
  EXPECT_EQ(platform::text_of(platform::root_of(platform::parse_xml(out, "again").get())->children), "<&> \"Mira\"");
}

TEST(WordPackage, RefusesPackagesThatAreNotWordDocuments) {
  // This main part has an unclosed paragraph. The second fixture has a broken header instead,
  // which is noticed only because open() parses headers as well.
  DocxFixture broken;
  broken.body("<w:p>");
  DocxFixture bad_header;
  bad_header.rels(rel("rIdH", "header", "header1.xml")).part("word/header1.xml", "<w:hdr");
  const std::pair<const char*, std::string> cases[] = {
      {"not a zip", "hello"},
      {"zip without parts", platform::write_zip({})},
      {"zip without a main part", platform::write_zip({{"_rels/.rels", fixture::rels_part("")}})},
      {"main part is not WordprocessingML", platform::write_zip({{"_rels/.rels", fixture::rels_part(rel("r", "officeDocument", "x.xml"))}, {"x.xml", "<x/>"}})},
      {"broken main part", broken.bytes()},
      {"broken header", bad_header.bytes()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(platform::WordPackage::open(bytes), platform::FormatError);
  }
}

// A section's properties sit in the last paragraph of that section, except for the final section,
// whose properties end the body. So sect1 closes the part with "one", and sect2 covers "two".
TEST(WordPackage, SectionsResolveVariantsAndInheritance) {
  const std::string sect1 =
      R"(<w:p><w:pPr><w:sectPr><w:headerReference w:type="default" r:id="rH1"/>)"
      R"(<w:footerReference w:type="first" r:id="rF1"/></w:sectPr></w:pPr></w:p>)";
  const std::string sect2 = R"(<w:sectPr><w:headerReference w:type="even" r:id="rH2"/></w:sectPr>)";
  // The three targets are spelled differently on purpose: relative to word/, absolute from the
  // package root, and with dot segments, where ./sub/../footer1.xml comes out as word/footer1.xml.
  DocxFixture f;
  f.body(para({"one"}) + sect1 + para({"two"}) + sect2)
      .rels(rel("rH1", "header", "header1.xml") + rel("rH2", "header", "/word/header2.xml") +
            rel("rF1", "footer", "./sub/../footer1.xml"))
      .part("word/header1.xml", fixture::word_part("w:hdr", para({"H1"})))
      .part("word/header2.xml", fixture::word_part("w:hdr", para({"H2"})))
      .part("word/footer1.xml", fixture::word_part("w:ftr", para({"F1"})));
  auto pkg = platform::WordPackage::open(f.bytes());
  auto sections = pkg.sections();
  ASSERT_EQ(sections.size(), 2u);
  // A variant without a part is a null pointer, shown as "-".
  auto name = [](platform::Part* p) { return p ? p->name() : std::string("-"); };
  using K = platform::HeaderFooter;
  auto at = [&](int s, K k) { return name(sections[s].parts[static_cast<int>(k)]); };
  EXPECT_EQ(at(0, K::header), "word/header1.xml");
  EXPECT_EQ(at(0, K::first_footer), "word/footer1.xml");
  // The first section has no earlier one to inherit from, so a variant it does not name stays
  // empty.
  EXPECT_EQ(at(0, K::even_header), "-");
  EXPECT_EQ(at(1, K::header), "word/header1.xml");  // inherited
  EXPECT_TRUE(sections[1].inherited[0]);
  EXPECT_EQ(at(1, K::even_header), "word/header2.xml");
  // Each variant is inherited on its own: naming an even header does not stop the second section
  // from taking over the first footer.
  EXPECT_EQ(at(1, K::first_footer), "word/footer1.xml");
  EXPECT_NE(sections[0].parts[0]->element(), nullptr);  // headers are parsed
}

TEST(WordPackage, RelationshipsDropByIdAndSaveKeepsEverythingElse) {
  DocxFixture f;
  f.body(para({"x"}))
      .rels(rel("rL", "hyperlink", "mailto:mira@example.com", true) + rel("rF", "footnotes", "footnotes.xml"))
      .part("word/footnotes.xml", "<w:footnotes xmlns:w='urn:x'/>")
      .part("word/media/image1.png", std::string("\x89PNG\0\x01", 6));
  // Kept as the reference for the byte comparisons after saving.
  const std::string in = f.bytes();
  auto pkg = platform::WordPackage::open(in);
  auto& rels = pkg.main_document().rels();
  ASSERT_EQ(rels.size(), 2u);
  EXPECT_TRUE(rels[0].external);
  // An external target is kept exactly as written, while the internal one below is resolved to a
  // part name within word/.
  EXPECT_EQ(rels[0].target_ref, "mailto:mira@example.com");
  EXPECT_EQ(rels[1].target_part, "word/footnotes.xml");
  EXPECT_EQ(pkg.part("word/footnotes.xml")->element(), nullptr);  // offered as bytes only

  pkg.main_document().drop_rel("rL");
  // Replaces the raw bytes of a part that was not parsed; save() has to write them as given.
  pkg.part("word/footnotes.xml")->set_blob("<new/>");
  const std::string out = pkg.save();
  // Dropping a relationship removes no part and saving adds none, so the list of entries is
  // unchanged.
  EXPECT_EQ(names(out), names(in));
  // The dropped id must vanish from the saved relationships part, while its neighbour rF survives.
  EXPECT_EQ(entry(out, "word/_rels/document.xml.rels").find("mailto"), std::string::npos);
  EXPECT_NE(entry(out, "word/_rels/document.xml.rels").find("rF"), std::string::npos);
  EXPECT_EQ(entry(out, "word/footnotes.xml"), "<new/>");
  EXPECT_EQ(entry(out, "word/media/image1.png"), entry(in, "word/media/image1.png"));
  EXPECT_EQ(entry(out, "_rels/.rels"), entry(in, "_rels/.rels"));  // untouched: same bytes
  auto again = platform::WordPackage::open(out);
  // One of the two relationships is left, and the saved package can be opened again.
  EXPECT_EQ(again.main_document().rels().size(), 1u);
}

TEST(WordPackage, ResolvesTargets) {
  // A relative target starts from the folder of its source: word/ followed by
  // ../customXml/item1.xml gives customXml/item1.xml. A leading slash starts at the package root,
  // and so does an empty source, which stands for the package itself.
  EXPECT_EQ(platform::resolve_target("word/document.xml", "../customXml/item1.xml"), "customXml/item1.xml");
  EXPECT_EQ(platform::resolve_target("word/document.xml", "/docProps/core.xml"), "docProps/core.xml");
  EXPECT_EQ(platform::resolve_target("", "word/document.xml"), "word/document.xml");
  EXPECT_EQ(platform::rels_name_of("word/document.xml"), "word/_rels/document.xml.rels");
  EXPECT_EQ(platform::rels_name_of("customXml/item1.xml"), "customXml/_rels/item1.xml.rels");
  EXPECT_EQ(platform::resolve_target("", "./docProps/./core.xml"), "docProps/core.xml");
  EXPECT_EQ(platform::part_key("Word/Document.XML"), "word/document.xml");
  // The inverse of rels_name_of. The _rels folder is recognised in any letter case, but the rest
  // of the name keeps its spelling.
  EXPECT_EQ(platform::rels_source_of("word/_rels/document.xml.rels"), "word/document.xml");
  EXPECT_EQ(platform::rels_source_of("Word/_RELS/Main.xml.rels"), "Word/Main.xml");
  // An empty string means the package itself is the source; nullopt below means the name is no
  // relationships part. A caller must keep the two apart.
  EXPECT_EQ(platform::rels_source_of("_rels/.rels"), "");
  EXPECT_EQ(platform::rels_source_of("word/document.xml"), std::nullopt);
  // The .rels ending is not enough; the file must also sit in a _rels folder.
  EXPECT_EQ(platform::rels_source_of("word/x.rels"), std::nullopt);
}

TEST(WordPackage, PartNamesCompareWithoutCase) {
  fixture::DocxFixture f;
  f.body(fixture::para({"Hi"}));
  f.part("Word/Header1.XML", fixture::word_part("w:hdr", fixture::para({"Head"})));
  platform::WordPackage pkg = platform::WordPackage::open(f.bytes());
  ASSERT_NE(pkg.part("word/header1.xml"), nullptr);
  // Lookup ignores case, but the part keeps the spelling it was stored under.
  EXPECT_EQ(pkg.part("word/header1.xml")->name(), "Word/Header1.XML");
  // One part spelled two ways is refused.
  EXPECT_THROW(platform::read_zip(platform::write_zip({{"a.xml", "<a/>"}, {"A.xml", "<a/>"}})), platform::FormatError);
}

TEST(ImageMeta, StripsMetadataBlocksAndKeepsThePicture) {
  auto jpeg_block = [](unsigned char marker, const std::string& payload) {
    // A JPEG block length counts its own two bytes: a 15-byte payload is stored as 17, high byte
    // first.
    const std::size_t len = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)} + payload;
  };
  auto png_chunk = [](const std::string& type, const std::string& data) {
    // A PNG length counts only the data, not the type or the CRC, so "pixels" is stored as 6.
    const std::size_t n = data.size();
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)} +
           type + data + std::string(4, '\x11');  // the CRC is not checked
  };
  // Explicit lengths are needed wherever a literal contains a zero byte, since it would otherwise
  // be cut off there. The header after FF DA declares 8 bytes, its own length included, and the
  // picture data follows up to FF D9.
  const std::string scan = std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 10) + "pixels" + std::string("\xFF\xD9", 2);
  const std::string jfif = jpeg_block(0xE0, std::string("JFIF\0", 5)), icc = jpeg_block(0xE2, std::string("ICC_PROFILE\0x", 13));
  // Blocks to keep and blocks to remove alternate, so the color profile must survive although it
  // stands between two metadata blocks.
  const std::string jpeg = std::string("\xFF\xD8", 2) + jfif + jpeg_block(0xE1, "Exif owner Mira") + icc +
                           jpeg_block(0xE1, "http://ns.adobe.com/xap/1.0/ <dc:creator>Mira</dc:creator>") +
                           jpeg_block(0xED, "Photoshop IPTC Mira") + jpeg_block(0xFE, "comment Mira") + scan;
  const std::string sig("\x89PNG\r\n\x1a\n", 8), ihdr = png_chunk("IHDR", std::string(13, '\1')),
                    idat = png_chunk("IDAT", "pixels"), iend = png_chunk("IEND", "");
  // Text chunks stand on both sides of IDAT, so stripping must carry on past the picture data.
  const std::string png = sig + ihdr + png_chunk("tEXt", std::string("Author\0Mira", 11)) + idat +
                          png_chunk("iTXt", "XML:com.adobe.xmp Mira") + png_chunk("zTXt", "Comment z") + iend;
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> stripped;
  };
  // The truncated JPEG ends exactly after its Exif block (2 + 9 + 19 = 30 bytes): each block is
  // whole but no scan follows, and that is still refused. The last row keeps 10 bytes of its
  // chunk, so only 2 of the 4 declared data bytes are there.
  const Case cases[] = {
      {"jpeg", jpeg, std::string("\xFF\xD8", 2) + jfif + icc + scan},
      {"png", png, sig + ihdr + idat + iend},
      {"not an image", "GIF89a Mira", std::nullopt},
      {"truncated jpeg", jpeg.substr(0, 30), std::nullopt},
      {"png chunk longer than the file", sig + png_chunk("tEXt", "Mira").substr(0, 10), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::strip_image_metadata(c.in), c.stripped);
    const std::optional<std::string> meta = platform::image_metadata(c.in);
    // Both functions must agree on which files they can read.
    EXPECT_EQ(meta.has_value(), c.stripped.has_value());
    if (meta) {
      EXPECT_NE(meta->find("Mira"), std::string::npos);
      // A readable image without metadata yields an empty string, not nullopt, which is reserved
      // for unreadable input.
      EXPECT_EQ(platform::image_metadata(*c.stripped), std::string());
    }
  }
}
