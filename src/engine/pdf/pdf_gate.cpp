/*
 * Re-reads pages with tesseract to find redacted values that are still legible, and either boxes
 * them or reports them. Both uses share one ordered reader: pages are rendered on the calling
 * thread, their PNG bytes go to worker threads, and the text comes back in page order. Recovery
 * turns that text into positioned words, matches values on them, collects boxes per page and
 * stages them only after the last page was read. The gate joins text layer, link targets, titles
 * and optional pixel text into one string and lists the values found in it. An unreadable page
 * costs recovery only a warning, while in the gate it raises GateCannotVerify.
 */
#include "engine/pdf/pdf_gate.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <sstream>

#include "engine/errors.h"
#include "engine/matcher.h"
#include "engine/pdf/pdf_ocr_layer.h"
#include "engine/pdf/pdf_text.h"
#include "engine/spans.h"
#include "engine/splice.h"
#include "platform/env.h"
#include "platform/ordered_pool.h"
#include "platform/subprocess.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

// How far rendering may run ahead of the page being matched, beyond one page
// per worker: enough to keep every worker busy, few enough to bound the PNG
// bytes held at once on a long document.
constexpr int kReadAhead = 2;


// tesseract's output decoded as UTF-8, invalid bytes replaced.
std::string decoded(const std::string& bytes) { return platform::to_utf8(platform::to_u32(bytes)); }

// Page numbers are 0-based inside the engine and 1-based for the reader of the warning: {0, 4}
// prints as "[1, 5]".
std::string page_list(const std::vector<int>& pnos) {
  std::string out = "[";
  for (std::size_t i = 0; i < pnos.size(); ++i) out += (i ? ", " : "") + std::to_string(pnos[i] + 1);
  return out + "]";
}

}  // namespace

// An absent fake and an empty one differ: only the absent one gives the black box, so a fake of ""
// still yields a white box with empty text.
Box redact_box(const Rect& rect, const std::optional<std::string>& fake, bool first) {
  if (!fake) return Box{rect, {0, 0, 0}, std::nullopt};
  return Box{rect, {1, 1, 1}, first ? *fake : std::string()};
}

namespace detail {

// `*problem` is written only on failure, so the caller must pass it in empty: recovery takes an
// empty problem as the sign of a good read.
std::string tesseract_tsv(const std::string& png, std::string* problem) {
  auto fail = [&](std::string why) {
    if (problem) *problem = std::move(why);
    return std::string();
  };
  platform::ProcessResult r;
  try {
    r = run_tesseract(RECOVER_TSV_ARGS, png);
  } catch (const std::exception& e) {
    return fail(std::string("could not be run (") + e.what() + ")");
  }
  if (r.timed_out) return fail("timed out after " + std::to_string(TESS_TIMEOUT_S()) + "s");
  if (r.exit_code != 0)
    return fail("failed (exit " + std::to_string(exit_status(r)) + "): " + stderr_excerpt(r.err));
  // Every word table starts with its header; anything else is not one.
  if (r.out.compare(0, 6, "level\t") != 0) {
    // The error output is appended only when there is some, so the message does not end in a bare
    // colon.
    std::string err = stderr_excerpt(r.err);
    return fail("wrote no word table" + (err.empty() ? std::string() : ": " + err));
  }
  return decoded(r.out);
}

// Shares the process handling of tesseract_tsv but throws where that one returns empty text,
// because an empty page here would read as a page without leaks. Only a SpawnError is turned into
// GateCannotVerify; other exceptions pass through unchanged.
std::string tesseract_gate_text(const std::string& png) {
  platform::ProcessResult r;
  try {
    r = run_tesseract(GATE_TEXT_ARGS, png);
  } catch (const platform::SpawnError& e) {
    throw GateCannotVerify(std::string("ERROR: tesseract could not be run (") + e.what() +
                           ") — the pixel gate cannot verify (brew install tesseract).");
  }
  if (r.timed_out) throw GateCannotVerify("ERROR: tesseract timed out on a gate page — the pixel gate cannot verify.");
  if (r.exit_code != 0)
    throw GateCannotVerify("ERROR: tesseract failed on a gate page (exit " + std::to_string(exit_status(r)) +
                           "): " + stderr_excerpt(r.err));
  return decoded(r.out);
}

// Goes through the table once and relies on its order: a line row comes before the word rows that
// belong to it, so remembering the last one is enough to key them.
std::vector<WordTuple> tsv_words(const RenderedPage& render, const std::string& tsv) {
  std::vector<WordTuple> out;
  std::istringstream lines(tsv);
  std::string line;
  std::getline(lines, line);  // the header
  std::optional<Rect> row_line;  // the last level-4 line
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cols;
    std::size_t at = 0;
    // Splits by hand to keep empty fields, since the columns are addressed by position: "5\t\tx"
    // gives three fields, the middle one empty. A blank line gives one empty field and falls to
    // the column count check.
    for (;;) {
      std::size_t tab = line.find('\t', at);
      cols.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (cols.size() < 12) continue;
    std::optional<long long> level = platform::parse_int(cols[0]);
    std::optional<long long> l = platform::parse_int(cols[6]), t = platform::parse_int(cols[7]),
                             w = platform::parse_int(cols[8]), h = platform::parse_int(cols[9]);
    if (!level || !l || !t || !w || !h) continue;  // not a line of a word table
    // The table gives left, top, width and height, while Rect wants corners: left 100 and width 40
    // become x0 = 100 and x1 = 140.
    const Rect px{double(*l), double(*t), double(*l + *w), double(*t + *h)};
    if (*level == 4) {
      row_line = px;
    } else if (*level == 5) {
      std::u32string text(platform::trim(std::u32string_view(platform::to_u32(cols[11]))));
      if (text.empty()) continue;
      // tesseract's own line segmentation keys the row: steadier than banding
      // jittery word boxes.
      out.push_back(render.ocr_word(std::move(text), px, row_line));
    }
  }
  return out;
}

// Keeps two queues in step: `ahead` holds the renders and the pool holds the reads, both in
// submission order, so the front of one belongs to the next result of the other. Rendering and the
// callbacks stay on this thread; only `read` runs elsewhere.
void read_in_order(int n, int workers, const std::function<std::unique_ptr<RenderedPage>(int k)>& render,
                   std::function<PageRead(const std::string& png)> read,
                   const std::function<void(int k, const RenderedPage& page, PageRead result)>& take,
                   const std::function<void(int k)>& before_take,
                   const std::function<void(int k)>& waiting) {
  if (n <= 0) return;
  // Each job owns its PNG and a copy of `read`: a job abandoned by a failing
  // run finishes on its own and its result is dropped.
  platform::OrderedPool<PageRead> pool(std::min(std::max(1, workers), n), kReadAhead);
  std::deque<std::unique_ptr<RenderedPage>> ahead;  // pages k .. submitted - 1
  int submitted = 0;
  for (int k = 0; k < n; ++k) {
    if (before_take) before_take(k);
    // Refilled before each take, so that page k has been submitted by the time the front of
    // `ahead` is removed. A full pool stops the loop, which bounds the renders held.
    while (submitted < n && !pool.full()) {
      std::unique_ptr<RenderedPage> page = render(submitted);
      // The job captures the PNG by value and not the page, because the render belongs to this
      // thread and may be gone before an abandoned job ends.
      pool.submit([read, png = page->png()] { return read(png); });
      ahead.push_back(std::move(page));
      ++submitted;
    }
    std::unique_ptr<RenderedPage> page = std::move(ahead.front());
    ahead.pop_front();
    std::function<void()> poll;
    if (waiting) poll = [&] { waiting(k); };
    // The pool's result is an argument, so it is awaited before `take` is entered: when the read
    // or the poll throws, `take` is not called for this page. The render lives until the end of
    // this pass.
    take(k, *page, pool.take({}, poll));
  }
}

std::vector<Redacted> redacted_list(const PerValue& per_value, const std::optional<std::set<std::string>>& only) {
  std::vector<Redacted> out;
  for (const auto& [value, rec] : per_value) {
    if (rec.count <= 0) continue;
    if (only && !only->count(value)) continue;
    out.push_back({value, rec.type});
  }
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> numeric_offsets(const std::string& value,
                                                                   std::u32string_view page_text,
                                                                   std::u32string_view digits,
                                                                   const std::vector<std::size_t>& dmap) {
  return numeric_digit_span(value, page_text, digits, dmap, 5);
}

// Finds each value in the page's assembled text, then maps the character range of a hit back to
// the words it touches through the page's records. Normalised text and digit index are built once
// per page and shared by all values.
int recover_page(int pno, const std::vector<WordTuple>& words, const std::vector<Redacted>& redacted,
                 const Replacer& replacer, std::map<int, std::vector<Box>>& boxes, std::vector<int>& order) {
  const AssembledPage page = assemble_page(words, BAND_OCR);
  const Normalized norm = normalize(page.text);
  const DigitIndex digits = digit_index(page.text);
  int added = 0;
  for (const Redacted& r : redacted) {
    std::vector<RawSpan> hits = find_spans(norm, platform::to_u32(r.value), std::u32string_view(page.text));
    // A single surname must not match a common lower-case word.
    if (r.type == "PERSON" && r.value.find(' ') == std::string::npos)
      std::erase_if(hits, [&](const RawSpan& h) { return !platform::is_upper(page.text[h.first]); });
    // The digit search is a fallback for values whose separators were read differently, and adds
    // at most one hit per value.
    if (hits.empty()) {
      if (auto run = numeric_offsets(r.value, page.text, digits.digits, digits.dmap)) hits.push_back(*run);
    }
    for (const RawSpan& hit : hits) {
      std::optional<std::string> fake;
      if (replacer) fake = replacer(r.value, r.type);
      bool first = true;
      for (const PageRecord& rec : page.records) {
        // Any overlap boxes the whole word, even if the hit covers part of it. A hit over two
        // words gives two boxes, and only the first carries the fake.
        if (!overlaps({rec.s, rec.e}, hit)) continue;
        // A fresh map entry marks the page's first box, which keeps `order` free of duplicates
        // however many hits follow.
        auto [it, fresh] = boxes.try_emplace(pno);
        if (fresh) order.push_back(pno);
        it->second.push_back(redact_box(rec.rect, fake, first));
        first = false;
        ++added;
      }
    }
  }
  return added;
}

}  // namespace detail

// Boxes are staged after all reads are done, so an exception from a callback or a render during
// reading leaves the live document without any box from this call.
int recover_cross_engine(PdfDoc& doc, const std::set<int>& pages, const PerValue& per_value,
                         const RecoverOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  PdfDoc& read_doc = options.read_doc ? *options.read_doc : doc;
  const std::vector<detail::Redacted> redacted = detail::redacted_list(per_value, options.only);
  if (redacted.empty() || pages.empty()) return 0;
  // The set yields ascending page numbers. From here k is an index into `pnos`, not a page number:
  // for pages {2, 7}, k = 1 means page 7.
  const std::vector<int> pnos(pages.begin(), pages.end());
  const int n = int(pnos.size());

  // These are changed through reference captures without a lock of their own, which works because
  // the callbacks that touch them run on the calling thread. The read lambda captures nothing, as
  // it runs on a worker and may outlast this call.
  std::map<int, std::vector<Box>> boxes;
  std::vector<int> order;
  std::vector<int> unread;
  std::string first_problem;
  int total = 0;
  detail::read_in_order(
      n, options.workers > 0 ? options.workers : CHECK_WORKERS(),
      [&](int k) { return read_doc.render_for_recovery(pnos[k], options.dpi); },
      [](const std::string& png) {
        detail::PageRead r;
        r.text = detail::tesseract_tsv(png, &r.problem);
        r.ok = r.problem.empty();
        return r;
      },
      [&](int k, const RenderedPage& page, detail::PageRead result) {
        if (!result.ok) {
          unread.push_back(pnos[k]);
          if (first_problem.empty()) first_problem = result.problem;
          return;
        }
        std::vector<WordTuple> words = detail::tsv_words(page, result.text);
        // A table with only its header is a successful read of a page without words, so it is not
        // counted as unread.
        if (words.empty()) return;
        total += detail::recover_page(pnos[k], words, redacted, options.replacer, boxes, order);
      },
      [&](int k) {
        if (options.progress_cb) options.progress_cb("check", k, n);
      });
  if (options.progress_cb) options.progress_cb("check", n, n);
  if (!unread.empty())
    std::cerr << "WARN: tesseract could not read page(s) " << page_list(unread)
              << " for cross-engine recovery (" << first_problem
              << ") — those pages were checked by one OCR engine only." << std::endl;

  for (int pno : order) {
    std::vector<Box>& list = boxes[pno];
    if (&read_doc != &doc) {
      // A rebuilt raster page of a saved copy has its own origin.
      const PtPair live = doc.page_origin(pno), seen = read_doc.page_origin(pno);
      const double dx = live.x - seen.x, dy = live.y - seen.y;
      // With a live origin of (10, 20) and a copy's origin of (0, 0), the box (5, 5, 50, 15) moves
      // to (15, 25, 60, 35). Equal origins leave the boxes untouched.
      if (dx != 0 || dy != 0)
        for (Box& b : list) b.rect = {b.rect.x0 + dx, b.rect.y0 + dy, b.rect.x1 + dx, b.rect.y1 + dy};
    }
    doc.redact_boxes(pno, list);
    doc.apply_page(pno);
  }
  return total;
}

std::string ocr_gate_text(PdfDoc& doc, int workers, const ProgressFn& progress) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  std::string out;
  const int n = doc.page_count();
  detail::read_in_order(
      n, workers > 0 ? workers : CHECK_WORKERS(),
      // The copy as any viewer draws it: a redaction that were only an
      // overlay would reappear here.
      [&](int k) { return doc.render_page(k, GATE_DPI); },
      [](const std::string& png) { return detail::PageRead{true, detail::tesseract_gate_text(png), {}}; },
      [&](int k, const RenderedPage&, detail::PageRead result) {
        // The break depends on the page index and not on the text so far, so a page without text
        // still keeps its place: n pages give n - 1 added breaks.
        if (k > 0) out += '\n';
        out += result.text;
      },
      [&](int k) {
        if (progress) progress("gate", k, n);
      },
      [&](int k) {
        if (progress) progress("gate", k, n);
      });
  if (progress) progress("gate", n, n);
  return out;
}

std::string gate_side_text(PdfDoc& doc) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  std::vector<std::string> parts;
  for (int p = 0; p < doc.page_count(); ++p)
    for (std::string& uri : doc.page_link_uris(p)) parts.push_back(std::move(uri));
  for (std::string& title : doc.toc_titles()) parts.push_back(std::move(title));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

std::string ocr_gate_text(const std::string& path, const ProgressFn& progress) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  // Declared after the lock and therefore destroyed before it, so the document closes while the
  // lock is still held.
  std::unique_ptr<PdfDoc> doc = open_pdf(path);
  return ocr_gate_text(*doc, 0, progress);
}

std::string gate_side_text(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  std::unique_ptr<PdfDoc> doc = open_pdf(path);
  return gate_side_text(*doc);
}

// Collects all text first and closes the copy at the end of the inner block; matching then works
// on strings alone.
GateResult gate_pdf(const std::string& path, const PerValue& per_value, bool pixel, const LogFn& log,
                    const ProgressFn& progress, const PerValue* pixel_only) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  // `pixels` is kept apart from `text`, although also appended to it, because the `pixel_only`
  // values must not be matched against the text layer.
  std::u32string text, pixels;
  {
    std::unique_ptr<PdfDoc> doc = open_pdf(path);
    // Rebuilt raster pages contribute their searchable text layer, if any.
    text = extract_pdf_text(*doc).text;
    // The break keeps the last word of one source from running into the first word of the next.
    text += U'\n';
    text += platform::to_u32(gate_side_text(*doc));
    if (pixel) {
      if (log) log("re-OCR pixel gate ...");
      pixels = platform::to_u32(ocr_gate_text(*doc, 0, progress));
      text += U'\n';
      text += pixels;
    }
  }
  GateResult out;
  std::vector<PerValue::Entry> items = engine::detail::surviving_items(per_value, text);
  // Values that `per_value` holds with a count above 0 were already searched in `text`, which
  // includes the pixels, so they are skipped to avoid listing them twice. One held with count 0 is
  // still added here. Without the pixel pass `pixels` is empty and `pixel_only` has no effect.
  if (pixel_only && !pixels.empty())
    for (PerValue::Entry& e : engine::detail::surviving_items(*pixel_only, pixels))
      if (!per_value.contains(e.first) || per_value.find(e.first)->count <= 0) items.push_back(std::move(e));
  out.leaks = engine::detail::format_survivors(items);
  for (const PerValue::Entry& e : items) out.surviving.insert(e.first);
  forget_document();  // no normalised cleartext of the copy stays cached
  return out;
}

}  // namespace engine::pdf
