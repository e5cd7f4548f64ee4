// bench-docx: run_docx end to end (gate included) on generated .docx
// documents of 50, 100 and 200 pages (10 paragraphs a page, a table every
// tenth page, a footnote a page, a mailto and a web link a page, headers and
// footers in two sections), with
// 2.5 values redacted a page, each value standing three times. Prints one
// figure a line as 'name: value unit'.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/docx/docx_redact.h"
#include "platform/zip_package.h"

namespace {

// The leading space lets part() put this straight after the root element's name.
const char* kNs =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// make_doc indexes these two tables with the fixed moduli 20 and 25, so a change in their length
// has to be made there too.
const char* kFirst[] = {"Mira", "Ivo", "Ansel", "Berit", "Corin", "Dalia", "Emrys", "Fenna", "Galen", "Hester",
                        "Ilse", "Jorund", "Kasia", "Lowen", "Maren", "Nils", "Orla", "Piet", "Quilla", "Rune"};
const char* kLast[] = {"Tollan", "Marsh", "Vossberg", "Quint", "Halloran", "Decroix", "Ellery", "Faulkes",
                       "Grantham", "Hollis", "Ingmar", "Jessop", "Kettering", "Lindqvist", "Mabry",
                       "Norcott", "Oakhurst", "Penhale", "Quarrie", "Rostam", "Saltire", "Thorncroft",
                       "Ulverston", "Varga", "Wexley"};

// The text goes in without XML escaping, so it must hold no angle bracket or ampersand. xml:space
// keeps the blanks at the ends of pieces such as " for ".
std::string run(const std::string& text, const char* rpr = "") {
  return std::string("<w:r>") + rpr + R"(<w:t xml:space="preserve">)" + text + "</w:t></w:r>";
}

struct Doc {
  std::string bytes;
  std::vector<engine::ProposalItem> items;
};

// Makes the values first, then body, notes and links in one pass over the pages, and zips the
// parts last. The count is whole: 50 pages give 125 values, 200 give 500. `pages` must be at least
// 1, since the first header uses values[0].
Doc make_doc(int pages) {
  const int n_values = pages * 5 / 2;
  std::vector<std::string> values;
  for (int i = 0; i < n_values; ++i) {
    std::string v;
    switch (i % 3) {
      // The remainder picks the first name and the quotient the surname: i = 21 gives Ivo Marsh.
      // Pairs stay distinct up to i = 499, the last index at 200 pages; beyond that they repeat.
      case 0: v = std::string(kFirst[i % 20]) + " " + kLast[(i / 20) % 25]; break;
      case 1: v = "client" + std::to_string(i) + "@example.com"; break;
      default: v = "ACC-" + std::to_string(40'000'000 + i * 7919); break;
    }
    values.push_back(v);
  }
  Doc doc;
  // The type follows the same remainder of i as the switch above, so the two must change together.
  for (int i = 0; i < n_values; ++i)
    doc.items.push_back({values[i], std::string(i % 3 == 0 ? "PERSON" : i % 3 == 1 ? "EMAIL" : "BANK_ACCOUNT")});

  const std::string filler =
      "The trustee confirms that the distribution statement for the year was prepared from the "
      "records held at the registered office and reconciled against the custodian report";
  std::string body, notes, links;
  int value_at = 0, para_no = 0;
  // Hands out the values in order and wraps round after the last: 50 pages draw 265 times from 125
  // values.
  auto next_value = [&] { return values[(value_at++) % n_values]; };
  for (int page = 0; page < pages; ++page) {
    for (int k = 0; k < 10; ++k, ++para_no) {
      std::string p = "<w:p>" + run("Item " + std::to_string(para_no) + ". ", "<w:rPr><w:b/></w:rPr>") + run(filler);
      // 7.5 value mentions a page: every value stands three times in the body and notes.
      if (k % 4 == 0 || k == 9) {
        std::string v = next_value();
        std::size_t half = v.size() / 2;  // split over two differently formatted runs
        // Neither run holds the whole value, so it can be found only across runs: Mira Tollan, 11
        // characters, becomes "Mira " and "Tollan". The values are ASCII, so a cut by bytes splits
        // no letter.
        p += run(" for ") + run(v.substr(0, half), "<w:rPr><w:i/></w:rPr>") + run(v.substr(half)) + run(".");
      }
      // Ids start at 1, and the footnote written after this page's paragraphs must carry the same
      // one.
      if (k == 5) p += R"(<w:r><w:footnoteReference w:id=")" + std::to_string(page + 1) + R"("/></w:r>)";
      if (k == 7) {  // a mailto link to one of the addresses and a clean web link
        const std::string& mail = values[(3 * page + 1) % n_values];
        // The page number keeps both link ids unique in the document; the relationships gathered
        // in `links` must repeat them, as they hold the targets.
        const std::string id = std::to_string(page);
        p += R"(<w:hyperlink r:id="rM)" + id + R"(">)" + run(mail) + R"(</w:hyperlink><w:hyperlink r:id="rW)" + id +
             R"(" w:tooltip="Statement page">)" + run(" statement") + "</w:hyperlink>";
        links += R"(<Relationship Id="rM)" + id + R"(" Type=")" + kRel + R"(hyperlink" Target="mailto:)" + mail +
                 R"(" TargetMode="External"/><Relationship Id="rW)" + id + R"(" Type=")" + kRel +
                 R"(hyperlink" Target="https://example.org/statements/)" + id + R"(" TargetMode="External"/>)";
      }
      body += p + "</w:p>";
    }
    notes += R"(<w:footnote w:id=")" + std::to_string(page + 1) + R"("><w:p>)" + run("Refer to " + next_value()) +
             "</w:p></w:footnote>";
    if (page % 10 == 9) {
      body += "<w:tbl>";
      for (int row = 0; row < 5; ++row) {
        body += "<w:tr>";
        for (int col = 0; col < 3; ++col)
          body += "<w:tc><w:p>" + run(col == 1 && row % 2 == 0 ? next_value() : "cell " + std::to_string(row)) +
                  "</w:p></w:tc>";
        body += "</w:tr>";
      }
      body += "</w:tbl>";
    }
    // A w:sectPr inside a paragraph ends the section there, so the pages so far get header rH1.
    // The one after the loop stands last in the body and gives the rest rH2.
    if (page == pages / 2)
      body += R"(<w:p><w:pPr><w:sectPr><w:headerReference w:type="default" r:id="rH1"/>)"
              R"(<w:footerReference w:type="default" r:id="rF1"/></w:sectPr></w:pPr></w:p>)";
  }
  body += R"(<w:sectPr><w:headerReference w:type="default" r:id="rH2"/><w:footerReference w:type="default" r:id="rF1"/></w:sectPr>)";

  auto part = [&](const char* root, const std::string& inner) {
    return std::string(kDecl) + "<" + root + kNs + ">" + inner + "</" + root + ">";
  };
  auto rel = [&](const char* id, const char* tail, const char* target) {
    return std::string(R"(<Relationship Id=")") + id + R"(" Type=")" + kRel + tail + R"(" Target=")" + target + R"("/>)";
  };
  const std::string footer = "<w:p>" + run("Page ") +
                             R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>)"
                             R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)";
  // Relationships belong to the part that uses them, so the links go into document.xml.rels beside
  // headers, footer and footnotes. The first header also holds a value, which puts one outside
  // body and notes.
  std::vector<platform::ZipEntry> e = {
      {"[Content_Types].xml",
       std::string(kDecl) + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                            R"(<Default Extension="xml" ContentType="application/xml"/></Types>)"},
      {"_rels/.rels", std::string(kDecl) + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                          rel("rId1", "officeDocument", "word/document.xml") + "</Relationships>"},
      {"word/document.xml", part("w:document", "<w:body>" + body + "</w:body>")},
      {"word/_rels/document.xml.rels",
       std::string(kDecl) + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           rel("rH1", "header", "header1.xml") + rel("rH2", "header", "header2.xml") +
           rel("rF1", "footer", "footer1.xml") + rel("rN", "footnotes", "footnotes.xml") + links + "</Relationships>"},
      {"word/header1.xml", part("w:hdr", "<w:p>" + run("Prepared for " + values[0]) + "</w:p>")},
      {"word/header2.xml", part("w:hdr", "<w:p>" + run("Annual statement") + "</w:p>")},
      {"word/footer1.xml", part("w:ftr", footer)},
      {"word/footnotes.xml", part("w:footnotes", notes)},
  };
  doc.bytes = platform::write_zip(e);
  return doc;
}

// Times run_docx alone, as the document is built beforehand. `r` is overwritten on each call, so
// the caller keeps the last run's result.
double seconds_of(const Doc& doc, engine::DocxRunResult& r) {
  auto t0 = std::chrono::steady_clock::now();
  r = engine::run_docx(doc.bytes, "tag", doc.items);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  double t50 = 0, t200 = 0;
  for (int pages : {50, 100, 200}) {
    Doc doc = make_doc(pages);
    engine::DocxRunResult r;
    double best = 1e9;
    // The fastest of three runs is the least disturbed by other load. A run that is not ok only
    // warns on stderr; its figures are still printed.
    for (int rep = 0; rep < 3; ++rep) best = std::min(best, seconds_of(doc, r));
    if (!r.ok) std::fprintf(stderr, "WARN: %d pages: run not ok (%zu leaks)\n", pages, r.leaks.size());
    std::printf("docx_%d_pages_values: %d values\n", pages, r.n_redacted);
    std::printf("docx_%d_pages_run: %.3f s\n", pages, best);
    if (pages == 50) t50 = best;
    if (pages == 200) {
      t200 = best;
      std::printf("docx_200_pages_input: %.1f KiB\n", doc.bytes.size() / 1024.0);
    }
  }
  // Four times the pages: about 4 means linear growth, 16 quadratic. Both sizes must stay in the
  // list above, or a time here is zero.
  std::printf("docx_growth_200_over_50: %.2f x\n", t200 / t50);
  return 0;
}
