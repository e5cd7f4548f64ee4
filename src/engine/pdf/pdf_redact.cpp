#include "engine/pdf/pdf_redact.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "engine/errors.h"
#include "engine/matcher.h"
#include "engine/pdf/unread_ink.h"
#include "engine/pdf/vision_ocr.h"
#include "engine/pseudonym.h"
#include "engine/spans.h"
#include "engine/splice.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

const std::string kLockedMsg = "this PDF is password-protected \u2014 decrypt it first.";
const std::string kNoOcrMsg =
    "this document needs OCR but Apple Vision is unavailable (macOS only) \u2014 cannot safely redact";

std::vector<int> one_based(const std::set<int>& pages) {
  std::vector<int> out;
  for (int p : pages) out.push_back(p + 1);
  return out;
}

// The values whose count is above 0: the ones the copy must not show.
std::vector<std::string> redacted_values(const PerValue& per_value) {
  std::vector<std::string> out;
  for (const auto& [value, rec] : per_value)
    if (rec.count > 0) out.push_back(value);
  return out;
}

// Moves a copy that failed its gate out of the way of its requested name.
void quarantine(const std::string& out_pdf) {
  std::error_code ec;
  if (std::filesystem::exists(out_pdf, ec)) std::filesystem::rename(out_pdf, out_pdf + ".LEAKED", ec);
}

// What the leak gate leaves behind.
struct GateOutcome {
  std::vector<std::string> leaks;
  bool pixel = false;     // the pixel gate ran
  bool verified = false;  // the gate was enabled
  int boxes = 0;          // staged by the cover-and-deliver rounds
};

// The proposals that the span collector dropped because the rendition does
// not show them, as a record of count 1 each: on OCR pages the reading may
// have garbled them ("Mira Tolan" for "Mira Tollan"), so the checker, which
// reads the pixels its own way, looks for them too. Empty without OCR.
PerValue unfound_values(const std::vector<ProposalItem>& items, const std::vector<std::string>& dropped,
                        const PerValue& per_value, bool ocr_used) {
  PerValue out;
  if (!ocr_used) return out;
  const std::set<std::string> gone(dropped.begin(), dropped.end());
  for (const ProposalItem& it : items)
    if (gone.count(it.text) && !per_value.contains(it.text)) out.upsert(it.text, it.type.value_or("PII")).count = 1;
  return out;
}

// `per_value` with `more` added: the record the checker matches against.
PerValue with_values(const PerValue& per_value, const PerValue& more) {
  PerValue out = per_value;
  for (const auto& [value, rec] : more) {
    ValueRecord& r = out.upsert(value, rec.type);
    r.count = std::max(r.count, rec.count);
  }
  return out;
}

// Cross-engine recovery of the OCR pages: tesseract reads each vision page as
// it will be saved and every word where a redacted value still reads gets a
// box. Returns the boxes added.
int recover_ocr_pages(PdfDoc& doc, const std::set<int>& pages, const PerValue& per_value, const Replacer& replace,
                      const ProgressFn& progress_cb) {
  RecoverOptions opt;
  opt.replacer = replace;
  opt.progress_cb = progress_cb;
  return recover_cross_engine(doc, pages, per_value, opt);
}

// The leak gate over the saved copy, then the cover-and-deliver loop: what
// the gate still flags is read off the saved copy's pixels, boxed on the live
// document and the copy saved again, at most MAX_COVER_ROUNDS times. A round
// that boxes nothing cannot change the verdict and ends the loop.
GateOutcome leak_gate(PdfDoc& doc, const std::string& out_pdf, const PerValue& per_value, const PerValue& unfound,
                      const Replacer& replace, bool pixel, const LogFn& log, const ProgressFn& progress_cb) {
  GateOutcome out;
  if (!LEAK_GATE()) {
    log("leak gate DISABLED (detect-and-trust) \u2014 delivered WITHOUT re-verification (set PII_LEAK_GATE=1 to "
        "verify)");
    return out;
  }
  out.verified = true;
  // The gate's and the rounds' reads tick as "gate", so a cancelled job
  // stops while tesseract checks the copy.
  const ProgressFn gate_tick = [&](std::string_view, int done, int total) {
    if (progress_cb) progress_cb("gate", done, total);
  };
  GateResult gate = gate_pdf(out_pdf, per_value, pixel, log, gate_tick, &unfound);
  const PerValue checked = with_values(per_value, unfound);
  std::set<int> every_page;
  for (int p = 0; p < doc.page_count(); ++p) every_page.insert(p);
  for (int round = 1; !gate.leaks.empty() && round <= MAX_COVER_ROUNDS; ++round) {
    int boxed = 0;
    {
      std::unique_ptr<PdfDoc> saved = open_pdf(out_pdf);
      RecoverOptions opt;
      opt.replacer = replace;
      opt.only = gate.surviving;
      opt.dpi = GATE_DPI;
      opt.read_doc = saved.get();
      opt.progress_cb = gate_tick;
      boxed = recover_cross_engine(doc, every_page, checked, opt);
    }
    if (boxed == 0) break;
    out.boxes += boxed;
    log("cover-and-deliver round " + std::to_string(round) + ": boxed " + std::to_string(boxed) +
        " occurrence(s) of " + std::to_string(gate.surviving.size()) + " surviving value(s)");
    // Boxed pages are rasters now; only the pixel gate can read them.
    pixel = true;
    doc.save(out_pdf, gate_tick);
    gate = gate_pdf(out_pdf, per_value, pixel, log, gate_tick, &unfound);
  }
  out.leaks = std::move(gate.leaks);
  out.pixel = pixel;
  return out;
}

// The pseudo-mode replacer of one document: one recording replacer behind
// every surface (rendition and boxes), so the fakes agree everywhere.
struct DocReplacer {
  std::shared_ptr<pseudonym::RecordingReplacer> recording;
  Replacer inline_replace;  // empty in tag mode
};

DocReplacer document_replacer(const std::string& mode, const PerValue& per_value) {
  if (mode != "pseudo") return {};
  auto rec = pseudonym::document_replacer(per_value);
  return {rec, inline_replacement(pseudonym::as_replacer(rec))};
}

}  // namespace

bool LEAK_GATE() {
  static const bool on = [] {
    const auto raw = platform::env_get("PII_LEAK_GATE");
    return raw && *raw != "0";
  }();
  return on;
}

namespace detail {

bool carries(std::string_view text, const std::vector<std::string>& values) {
  if (values.empty()) return false;
  const Normalized doc = normalize(platform::to_u32(text));
  for (const std::string& v : values)
    if (!find_spans(doc, platform::to_u32(v)).empty()) return true;
  return false;
}

std::string page_list(const std::vector<int>& pages) {
  std::string out = "[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(pages[i]);
  }
  return out + "]";
}

}  // namespace detail

bool vision_engine() {
  try {
    return vision_ocr::available();
  } catch (...) {
    return false;
  }
}

int redact_pdf_pages(PdfDoc& doc, const std::vector<Word>& words, const std::vector<Span>& spans,
                     const Replacer& replace) {
  std::vector<int> order;  // pages in the order they first received a box
  std::map<int, std::vector<Box>> per_page;
  int n = 0;
  for (const Span& s : spans) {
    std::optional<std::string> fake;
    if (replace) fake = replace(s.value, s.type);
    bool first = true;
    for (const auto& [page, rects] : span_rects(words, s.start, s.end)) {
      for (const Rect& r : rects) {
        if (!per_page.count(page)) order.push_back(page);
        per_page[page].push_back(redact_box(r, fake, first));
        first = false;
        ++n;
      }
    }
  }
  for (int page : order) {
    doc.redact_boxes(page, per_page[page]);
    doc.apply_page(page);
  }
  return n;
}

int drop_pii_links(PdfDoc& doc, const PerValue& per_value) {
  const std::vector<std::string> values = redacted_values(per_value);
  if (values.empty()) return 0;
  return doc.drop_links([&](const std::string& uri) { return detail::carries(uri, values); });
}

int scrub_outline(PdfDoc& doc, const PerValue& per_value) {
  const std::vector<std::string> values = redacted_values(per_value);
  if (values.empty()) return 0;
  return doc.scrub_toc([&](const std::string& title) { return detail::carries(title, values); });
}

std::vector<int> ocr_blind_pages(PdfDoc& doc, const PdfText& pt, const std::set<int>& vision_pages) {
  std::map<int, std::vector<Rect>> rects;
  for (const Word& w : pt.words) rects[w.page].push_back(w.rect);
  std::vector<int> out;
  for (int p : vision_pages) {
    const std::vector<Rect>& read = rects[p];
    if (read.size() >= detail::MIN_OCR_WORDS) continue;
    // A blank page has no ink and a page whose few words were all read
    // leaves none unread: neither is blind.
    if (doc.page_unread_ink(p, read) > INK_FLOOR) out.push_back(p + 1);
  }
  return out;
}

int cover_blind_pages(PdfDoc& doc, const std::vector<int>& pages) {
  for (int page : pages) {
    const int pno = page - 1;
    const PtPair origin = doc.page_origin(pno);
    PtPair size = doc.page_size(pno);
    // page_size is the displayed size; boxes live in the unrotated page.
    if (doc.page_rotation(pno) % 180 != 0) std::swap(size.x, size.y);
    doc.redact_boxes(pno, {Box{{origin.x, origin.y, origin.x + size.x, origin.y + size.y}, {0, 0, 0}, std::nullopt}});
    doc.apply_page(pno);
  }
  return static_cast<int>(pages.size());
}

UnexplainedInk unexplained_ink(PdfDoc& doc, const PdfText& pt, const std::set<int>& vision_pages) {
  UnexplainedInk out;
  std::map<int, std::vector<Rect>> read;
  const Word* prev = nullptr;
  for (const Word& w : pt.words) {
    if (!vision_pages.count(w.page)) continue;
    read[w.page].push_back(w.rect);
    if (w.doubtful) {
      std::vector<Rect>& lines = out.doubtful[w.page];
      // The next word of the same line (a blank between, no line break) joins its rectangle.
      const bool same_line = prev && prev->doubtful && prev->page == w.page && prev->e <= w.s &&
                             pt.text.find(U'\n', prev->e) >= w.s && !lines.empty();
      if (same_line) {
        Rect& r = lines.back();
        r = {std::min(r.x0, w.rect.x0), std::min(r.y0, w.rect.y0), std::max(r.x1, w.rect.x1),
             std::max(r.y1, w.rect.y1)};
      } else {
        lines.push_back(w.rect);
      }
    }
    prev = &w;
  }
  for (int p : vision_pages) {
    std::vector<Rect> regions = page_unread_regions(doc, p, read[p]);
    if (!regions.empty()) out.unread[p] = std::move(regions);
  }
  return out;
}

int cover_unexplained_ink(PdfDoc& doc, const UnexplainedInk& ink, bool pseudo) {
  std::map<int, std::vector<Box>> boxes;
  for (const auto* kind : {&ink.doubtful, &ink.unread})
    for (const auto& [page, rects] : *kind)
      for (const Rect& r : rects)
        boxes[page].push_back(redact_box(r, pseudo ? std::optional<std::string>("") : std::nullopt, true));
  int n = 0;
  for (const auto& [page, list] : boxes) {
    doc.redact_boxes(page, list);
    doc.apply_page(page);
    n += int(list.size());
  }
  return n;
}

PdfRunResult run_pdf_doc(PdfDoc& doc, const std::string& out_pdf, const PdfRunOptions& opt) {
  const LogFn log = opt.log ? opt.log : LogFn([](const std::string& line) { std::cout << line << std::endl; });
  if (opt.mode != "tag" && opt.mode != "pseudo") throw InvalidInput("unknown mode '" + opt.mode + "'");
  if (doc.needs_pass()) throw InvalidInput(kLockedMsg);

  // The plan sees the file as it came: before bake_and_scrub.
  OcrPlan plan;
  if (!opt.trust_text) plan = ocr_plan(doc);
  const int n_pages = doc.page_count();
  if (opt.force_ocr) {
    plan.ocr.clear();
    for (int p = 0; p < n_pages; ++p) plan.ocr.insert(p);
    plan.rasterise = plan.ocr;
  }
  const bool ocr_used = !plan.ocr.empty();
  doc.bake_and_scrub();

  PdfText pt;
  UnexplainedInk unexplained;
  std::set<int> blind;  // 0-based
  std::set<int> unreadable;
  if (ocr_used) {
    if (!vision_engine()) throw InvalidInput(kNoOcrMsg);
    const std::set<int>& vision_pages = plan.ocr;
    if (!plan.rasterise.empty()) {
      log("broken text layer on page(s) " + detail::page_list(one_based(plan.rasterise)) +
          " -> rasterize + Apple Vision OCR ...");
      // The poisoned layer must not reach the copy.
      for (int p : plan.rasterise) doc.rasterize_page(p);
    }
    std::set<int> scans;
    for (int p : vision_pages)
      if (!plan.rasterise.count(p)) scans.insert(p);
    if (!scans.empty()) log("scan page(s) " + detail::page_list(one_based(scans)) + " -> Apple Vision OCR ...");
    // A scan page's own text layer (an OCR layer under the picture, text in
    // render mode 3) is never read: its words come from the pixels. A value
    // that hides only in that layer could be found by nothing, so the layer
    // goes with a raster of the page.
    std::set<int> layered;
    for (int p : scans)
      if (!doc.page_words(p).empty()) layered.insert(p);
    if (!layered.empty()) {
      log("text layer under scan page(s) " + detail::page_list(one_based(layered)) +
          " is not what OCR reads -> rasterize");
      for (int p : layered) doc.rasterize_page(p);
    }
    pt = extract_pdf_text(doc, vision_pages, opt.progress_cb, &unreadable);
    for (int p : ocr_blind_pages(doc, pt, vision_pages)) blind.insert(p - 1);
    blind.insert(unreadable.begin(), unreadable.end());
    if (!blind.empty()) {
      log("OCR read nothing on inked page(s) " + detail::page_list(one_based(blind)) + " -> hiding them whole");
      pt = drop_pages(pt, blind);
    }
    // What OCR read with doubt, and ink it did not read at all, is covered:
    // the detectors still see the doubtful words, but nothing vouches that
    // they saw what the page shows.
    std::set<int> readable;
    for (int p : vision_pages)
      if (!blind.count(p)) readable.insert(p);
    unexplained = unexplained_ink(doc, pt, readable);
    if (!unexplained.doubtful.empty()) {
      std::vector<int> pages;
      for (const auto& [p, rects] : unexplained.doubtful) pages.push_back(p + 1);
      log("OCR read line(s) with low confidence on page(s) " + detail::page_list(pages) + " -> covering them whole");
    }
    if (!unexplained.unread.empty()) {
      std::vector<int> pages;
      for (const auto& [p, rects] : unexplained.unread) pages.push_back(p + 1);
      log("OCR left ink unread on page(s) " + detail::page_list(pages) + " -> covering it");
    }
  } else {
    pt = extract_pdf_text(doc, {}, opt.progress_cb, &unreadable);
    blind = unreadable;
    if (!blind.empty()) {
      log("unreadable text layer on page(s) " + detail::page_list(one_based(blind)) + " -> hiding them whole");
      pt = drop_pages(pt, blind);
    }
  }
  log("input: " + std::to_string(n_pages) + " pages, " + std::to_string(pt.words.size()) + " words, " +
      std::to_string(pt.text.size()) + " chars" + (ocr_used ? ", OCR" : ""));

  std::vector<ProposalItem> proposed;
  if (opt.items) {
    proposed = *opt.items;
  } else if (opt.propose) {
    proposed = opt.propose(pt.text);
  } else {
    throw InvalidInput("items or propose required");
  }

  PdfRunResult r;
  r.items = expand_money_composites(proposed);
  const RawProposals raw{ProposalRecord{r.items}};
  Collected col = collect_spans(raw, pt.text);
  log("hiding " + std::to_string(col.per_value.size()) + " value(s) / " + std::to_string(col.spans.size()) +
      " span(s)");

  const DocReplacer rep = document_replacer(opt.mode, col.per_value);
  // The rendition goes before any box: it fixes each value's fake in text
  // order, and the boxes reuse the same fakes.
  try {
    r.redacted_text = platform::to_utf8(apply_redaction(raw, pt.text, rep.inline_replace).text);
  } catch (const IntegrityError& e) {
    log(std::string("text rendition failed its integrity check (") + e.what() +
        ") \u2014 continuing; preview unavailable");
  }

  if (const int dropped = drop_pii_links(doc, col.per_value); dropped > 0)
    log("dropped " + std::to_string(dropped) + " link(s) whose URI carried a redacted value");
  if (const int titles = scrub_outline(doc, col.per_value); titles > 0)
    log("scrubbed " + std::to_string(titles) + " bookmark title(s) carrying a redacted value");

  const std::vector<int> blind_pages = one_based(blind);
  // Before the spans: a fake drawn in a span's box stays on top.
  r.boxes = cover_unexplained_ink(doc, unexplained, opt.mode == "pseudo");
  r.boxes += redact_pdf_pages(doc, pt.words, col.spans, rep.inline_replace);
  r.boxes += cover_blind_pages(doc, blind_pages);

  const PerValue unfound = unfound_values(r.items, col.dropped, col.per_value, ocr_used);
  if (ocr_used) {
    const int extra = recover_ocr_pages(doc, plan.ocr, with_values(col.per_value, unfound), rep.inline_replace,
                                        opt.progress_cb);
    if (extra > 0) {
      r.boxes += extra;
      log("cross-engine recovery: " + std::to_string(extra) +
          " extra box(es) where tesseract still read a redacted value");
    }
  }

  doc.save(out_pdf, opt.progress_cb);

  GateOutcome gate;
  try {
    const bool pixel = ocr_used || opt.deep_gate || doc.rasterized();
    gate = leak_gate(doc, out_pdf, col.per_value, unfound, rep.inline_replace, pixel, log, opt.progress_cb);
  } catch (const GateCannotVerify&) {
    quarantine(out_pdf);
    throw;
  }

  std::set<int> sanitised = doc.rasterised_pages();
  for (int p : blind) sanitised.erase(p);
  r.sanitised_pages = static_cast<int>(sanitised.size());
  for (const auto& [value, rec] : col.per_value)
    if (rec.count > 0) ++r.n_redacted;
  const bool delivers = r.n_redacted > 0 || !blind.empty() || r.sanitised_pages > 0;

  if (opt.want_pages && gate.leaks.empty() && delivers) {
    const int limit = preview_settings().PREVIEW_MAX_PAGES;
    if (n_pages > limit) {
      log(std::to_string(n_pages) + " pages (> " + std::to_string(limit) +
          ") \u2014 skipping the picture preview to bound memory; the redacted copy is unaffected");
    } else {
      r.pages = page_preview(doc, col.spans, pt);
    }
  }

  r.ok = gate.leaks.empty() && delivers;
  r.vacuous = gate.leaks.empty() && !delivers;
  r.blind_pages = blind_pages;
  r.leaks = std::move(gate.leaks);
  r.per_value = std::move(col.per_value);
  r.dropped = std::move(col.dropped);
  r.ocr_used = ocr_used;
  r.deep_gated = gate.pixel;
  r.verified = gate.verified;
  r.boxes += gate.boxes;
  r.out_pdf = out_pdf;
  if (rep.recording) {
    r.pairs = rep.recording->pairs();
    r.types = rep.recording->types();
  }
  return r;
}

PdfRunResult run_pdf(const std::string& src, const std::string& out_pdf, const PdfRunOptions& options) {
  // No normalised cleartext may outlive the run, whichever way it ends.
  struct Forget {
    ~Forget() { forget_document(); }
  } forget;
  if (options.mode != "tag" && options.mode != "pseudo") throw InvalidInput("unknown mode '" + options.mode + "'");
  // Declared before the document, so the document is closed while the lock
  // is still held, on this thread, on every way out.
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  std::unique_ptr<PdfDoc> doc = open_pdf(src);
  struct Close {
    PdfDoc& doc;
    ~Close() {
      try {
        doc.close();
      } catch (...) {
      }
    }
  } close{*doc};
  PdfRunResult r = run_pdf_doc(*doc, out_pdf, options);
  doc->close();
  if (!r.leaks.empty()) {
    quarantine(out_pdf);
    r.out_pdf = out_pdf + ".LEAKED";
  }
  return r;
}

}  // namespace engine::pdf
