#include "engine/pdf/pdfium_backend.h"

#include "engine/pdf/pdfium_internal.h"  // first: it configures qpdf

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>

#include "engine/errors.h"
#include "engine/pdf/pdfium_internal.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace engine::pdf {

namespace detail {

const std::string DAMAGED_MSG =
    "this PDF is damaged in a way Quorvane can't repair — open it in Preview, choose File → Export… to write a "
    "fresh copy, and try that one";

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string from_utf16(const unsigned short* units, std::size_t n) {
  std::u32string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return platform::to_utf8(platform::to_u32(bytes));
}

int frame_of_angle(float angle) {
  if (!(angle >= 0)) return 0;  // -1: no angle known
  // PDFium measures clockwise in page space; frames count anticlockwise turns.
  const long turns = std::lround(angle / (M_PI / 2));
  return int(((4 - turns) % 4 + 4) % 4);
}

Rect to_frame(const Rect& r, int frame) {
  switch (frame) {
    case 1: return {-r.y1, r.x0, -r.y0, r.x1};   // text running up the page
    case 2: return {-r.x1, -r.y1, -r.x0, -r.y0};  // upside down
    case 3: return {r.y0, -r.x1, r.y1, -r.x0};    // text running down the page
    default: return r;
  }
}

std::vector<std::vector<std::size_t>> cluster_by_y(const std::vector<Rect>& words) {
  std::vector<std::size_t> order(words.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return (words[a].y0 + words[a].y1) / 2 < (words[b].y0 + words[b].y1) / 2;
  });
  struct Cluster {
    double top, bottom;
    std::vector<std::size_t> members;
  };
  std::vector<Cluster> clusters;
  for (std::size_t i : order) {
    const Rect& w = words[i];
    bool placed = false;
    for (Cluster& c : clusters) {
      const double overlap = std::min(w.y1, c.bottom) - std::max(w.y0, c.top);
      if (overlap > 0.5 * std::min(w.y1 - w.y0, c.bottom - c.top)) {
        c.members.push_back(i);
        c.top = std::min(c.top, w.y0);
        c.bottom = std::max(c.bottom, w.y1);
        placed = true;
        break;
      }
    }
    if (!placed) clusters.push_back({w.y0, w.y1, {i}});
  }
  std::vector<std::vector<std::size_t>> out;
  out.reserve(clusters.size());
  for (Cluster& c : clusters) out.push_back(std::move(c.members));
  return out;
}

std::vector<QPDFObjectHandle> annots(QPDFObjectHandle page) {
  try {
    QPDFObjectHandle a = page.getKey("/Annots");
    if (a.isNull()) return {};
    if (a.isArray()) return a.getArrayAsVector();
    if (a.isDictionary() && a.getKeys().empty()) return {};
  } catch (const std::exception&) {
  }
  // Present but not an array (or unreadable): one unreadable entry, so that
  // the page is never judged to carry only keepable annotations.
  return {QPDFObjectHandle::newNull()};
}

bool is_annot(QPDFObjectHandle a) {
  try {
    return a.isDictionary();
  } catch (const std::exception&) {
    return false;
  }
}

namespace {
bool name_is(QPDFObjectHandle o, const char* name) { return o.isName() && o.getName() == name; }
}  // namespace

bool keepable_annot(QPDFObjectHandle a) {
  try {
    if (!a.isDictionary() || !name_is(a.getKey("/Subtype"), "/Link")) return false;
    if (!a.hasKey("/A")) return true;
    QPDFObjectHandle act = a.getKey("/A");
    if (!act.isDictionary() || act.hasKey("/Next")) return false;
    QPDFObjectHandle s = act.getKey("/S");
    return name_is(s, "/URI") || name_is(s, "/GoTo");
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Each indirect action is followed once per walk: a /Next array that names
// its own action twice would otherwise branch 2^32 times within the depth bound.
void collect_action_uris(QPDFObjectHandle act, int depth, std::set<QPDFObjGen>& seen, std::vector<std::string>& out) {
  if (depth > 32) return;
  try {
    if (!act.isDictionary()) return;
    if (act.isIndirect() && !seen.insert(act.getObjGen()).second) return;
    if (name_is(act.getKey("/S"), "/URI") && act.hasKey("/URI")) {
      QPDFObjectHandle uri = act.getKey("/URI");
      if (uri.isString()) out.push_back(percent_decode(uri.getUTF8Value()));
    }
    QPDFObjectHandle next = act.getKey("/Next");
    if (next.isDictionary()) {
      collect_action_uris(next, depth + 1, seen, out);
    } else if (next.isArray()) {
      for (QPDFObjectHandle n : next.getArrayAsVector()) collect_action_uris(n, depth + 1, seen, out);
    }
  } catch (const std::exception&) {
    // An unreadable action ends its own branch; what was found stays.
  }
}

}  // namespace

std::vector<std::string> action_uris(QPDFObjectHandle act, int depth) {
  std::vector<std::string> out;
  std::set<QPDFObjGen> seen;
  collect_action_uris(act, depth, seen, out);
  return out;
}

bool form_tree_is_sound(QPDFObjectHandle acroform) {
  try {
    if (!acroform.isDictionary()) return true;  // nothing for the form layer to walk
    QPDFObjectHandle fields = acroform.getKey("/Fields");
    if (!fields.isArray()) return true;
    // Depth first with an explicit stack, so a deep tree cannot exhaust ours.
    std::vector<QPDFObjectHandle> stack = fields.getArrayAsVector();
    std::set<QPDFObjGen> seen;
    std::size_t count = 0;
    while (!stack.empty()) {
      QPDFObjectHandle field = stack.back();
      stack.pop_back();
      if (field.isIndirect() && !seen.insert(field.getObjGen()).second) return false;  // reached twice or a loop
      if (++count > MAX_FORM_FIELDS) return false;
      if (!field.isDictionary()) continue;
      QPDFObjectHandle kids = field.getKey("/Kids");
      if (!kids.isArray()) continue;
      for (QPDFObjectHandle kid : kids.getArrayAsVector()) stack.push_back(kid);
    }
    return true;
  } catch (const std::exception&) {
    return false;  // unreadable: not worth the risk of setting it up
  }
}

std::vector<std::string> link_uris(QPDFObjectHandle a) {
  try {
    if (!a.isDictionary() || !name_is(a.getKey("/Subtype"), "/Link")) return {};
    QPDFObjectHandle act = a.getKey("/A");
    if (!act.isDictionary()) return {};
    return action_uris(act, 0);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace detail

using detail::DAMAGED_MSG;

namespace {

// The function table, held with PDFIUM_LOCK for as long as the result lives.
pdfium::Locked lib() { return {}; }

std::int64_t positive_setting(const char* name, std::int64_t fallback) {
  const auto raw = platform::env_get(name);
  if (!raw || raw->find_first_not_of(" \t\r\n") == std::string::npos) return fallback;
  const auto v = platform::parse_int(*raw);
  if (!v || *v <= 0) throw std::invalid_argument(std::string(name) + " must be a positive whole number, got '" + *raw + "'");
  return *v;
}

// The reason PDFium gives for a failed load, without the file's path.
std::string load_error_text(unsigned long code) {
  switch (code) {
    case pdfium::FPDF_ERR_FILE: return "PDFium could not open or read the file";
    case pdfium::FPDF_ERR_FORMAT: return "PDFium: not a PDF or the file is corrupted";
    case pdfium::FPDF_ERR_PASSWORD: return "PDFium: a password is required";
    case pdfium::FPDF_ERR_SECURITY: return "PDFium: unsupported security scheme";
    case pdfium::FPDF_ERR_PAGE: return "PDFium: page not found or content error";
    default: return "PDFium could not load the file (error " + std::to_string(code) + ")";
  }
}

// Runs `fn` on the page's text page, read with the page's rotation set to 0:
// PDFium decides where to inject blanks in display space, so on a /Rotate page
// it would put blanks inside words. The text page is closed and the rotation
// restored on every way out.
template <class Fn>
auto with_unrotated_textpage(pdfium::FPDF_PAGE page, Fn&& fn) {
  const pdfium::Locked a;
  const int rot = a->FPDFPage_GetRotation(page);
  if (rot != 0) a->FPDFPage_SetRotation(page, 0);
  struct Restore {
    pdfium::FPDF_PAGE page;
    int rot;
    ~Restore() {
      if (rot != 0) lib()->FPDFPage_SetRotation(page, rot);
    }
  } restore{page, rot};
  pdfium::TextPage tp(a->FPDFText_LoadPage(page));
  if (!tp) throw PdfiumError("the text page could not be loaded");
  return fn(tp.get());
}

std::vector<std::u32string> split_words(const std::u32string& text) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : text) {
    if (detail::is_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

const PdfiumSettings& pdfium_settings() {
  // Read once; a malformed value fails every later use the same way.
  static const auto loaded = []() -> std::pair<PdfiumSettings, std::string> {
    PdfiumSettings s;
    try {
      s.MAX_RENDER_PX = positive_setting("PII_PDF_MAX_RENDER_PX", 30000000);
      s.DISPOSE_DPI = static_cast<int>(std::min<std::int64_t>(positive_setting("PII_PDF_DISPOSE_DPI", 200), 100000));
    } catch (const std::invalid_argument& e) {
      return {s, e.what()};
    }
    s.TEXT_LAYER = platform::env_get("PII_PDF_TEXT_LAYER").value_or("") != "0";
    return {s, ""};
  }();
  if (!loaded.second.empty()) throw std::invalid_argument(loaded.second);
  return loaded.first;
}

// ---- opening and closing ---------------------------------------------------

PdfiumDoc::PdfiumDoc() : lib_(std::make_unique<Lib>()), alive_(std::make_shared<const bool>(true)) {}

PdfiumDoc::~PdfiumDoc() {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  try {
    close();
  } catch (...) {
  }
}

std::unique_ptr<PdfDoc> open_doc(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  const PdfiumSettings& settings = pdfium_settings();
  const pdfium::Locked a;
  std::unique_ptr<PdfiumDoc> doc(new PdfiumDoc());
  doc->dpi_ = settings.DISPOSE_DPI;
  auto locked = [&]() {
    doc->lib_ = std::make_unique<PdfiumDoc::Lib>();
    doc->needs_pass_ = true;
    return std::unique_ptr<PdfDoc>(std::move(doc));
  };

  pdfium::Document pdf(a->FPDF_LoadDocument(path.c_str(), nullptr));
  if (!pdf) {
    const unsigned long err = a->FPDF_GetLastError();
    if (err == pdfium::FPDF_ERR_PASSWORD) return locked();
    throw PdfiumError(load_error_text(err));
  }

  auto pike = std::make_unique<QPDF>();
  try {
    pike->setSuppressWarnings(true);
    pike->processFile(path.c_str());
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return locked();
    throw InvalidInput(DAMAGED_MSG);
  } catch (const std::exception&) {
    throw InvalidInput(DAMAGED_MSG);
  }

  std::vector<QPDFObjectHandle> qpages;
  bool has_form = false;
  try {
    for (auto& p : QPDFPageDocumentHelper(*pike).getAllPages()) qpages.push_back(p.getObjectHandle());
    has_form = pike->getRoot().hasKey("/AcroForm");
  } catch (const std::exception&) {
    throw InvalidInput(DAMAGED_MSG);
  }
  const int count = a->FPDF_GetPageCount(pdf.get());
  if (count < 0 || std::size_t(count) != qpages.size())
    throw InvalidInput(DAMAGED_MSG + " (page tree: " + std::to_string(count) + " vs " +
                       std::to_string(qpages.size()) + " pages)");

  PdfiumDoc::Lib& l = *doc->lib_;
  l.pdf = std::move(pdf);
  l.pike = std::move(pike);
  l.qpages = std::move(qpages);
  // A field tree that names a field twice (or loops, or is huge) makes the
  // form set-up walk every path, doubling per level: such a form is not set
  // up, and its widgets' pages are rasterised like every page with a widget.
  if (has_form && detail::form_tree_is_sound(l.pike->getRoot().getKey("/AcroForm"))) {
    // Before any page is loaded; a failure only means widgets are not drawn.
    l.form_info = std::make_unique<pdfium::FPDF_FORMFILLINFO>();
    l.form.reset(a->FPDFDOC_InitFormFillEnvironment(l.pdf.get(), l.form_info.get()));
  }
  return doc;
}

void PdfiumDoc::close() {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (!lib_) return;
  drop_pages();
  words_.clear();
  lib_->form.reset();
  lib_->pdf.reset();
  lib_->qpages.clear();
  lib_->pike.reset();
  lib_->form_info.reset();
  alive_.reset();
}

bool PdfiumDoc::form_ready() {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  return lib_ && lib_->form != nullptr;
}

int PdfiumDoc::page_count() {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (!lib_ || !lib_->pdf) return 0;
  return static_cast<int>(lib_->qpages.size());
}

void PdfiumDoc::check_page(int pno) const {
  if (!lib_ || !lib_->pdf) throw std::logic_error("the PDF document is closed or locked");
  if (pno < 0 || std::size_t(pno) >= lib_->qpages.size())
    throw std::out_of_range("page " + std::to_string(pno) + " is out of range");
}

fpdf_page_t__* PdfiumDoc::page(int pno) {
  check_page(pno);
  auto it = pages_.find(pno);
  if (it != pages_.end()) return it->second;
  const pdfium::Locked a;
  pdfium::Page held(a->FPDF_LoadPage(lib_->pdf.get(), pno));
  if (!held) throw InvalidInput(DAMAGED_MSG);
  pages_.emplace(pno, held.get());  // from here on drop_pages closes it
  pdfium::FPDF_PAGE p = held.release();
  if (lib_->form) a->FORM_OnAfterLoadPage(p, lib_->form.get());
  return p;
}

void PdfiumDoc::drop_pages() {
  if (pages_.empty()) return;
  const pdfium::Locked a;
  // Descending page order, on this (the locked) thread only.
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
    if (lib_ && lib_->form) a->FORM_OnBeforeClosePage(it->second, lib_->form.get());
    a->FPDF_ClosePage(it->second);
  }
  pages_.clear();
}

double PdfiumDoc::native_h(int pno) {
  check_page(pno);
  try {
    QPDFObjectHandle box = QPDFPageObjectHelper(lib_->qpages[pno]).getMediaBox();
    if (box.isRectangle()) {
      const auto r = box.getArrayAsRectangle();
      return std::fabs(r.ury - r.lly);
    }
  } catch (const std::exception&) {
  }
  return 792.0;  // no usable MediaBox: the US Letter page that PDFium assumes
}

// ---- reading ---------------------------------------------------------------

PtPair PdfiumDoc::page_size(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  pdfium::FPDF_PAGE p = page(pno);
  return {lib()->FPDF_GetPageWidthF(p), lib()->FPDF_GetPageHeightF(p)};
}

int PdfiumDoc::page_rotation(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  const int q = lib()->FPDFPage_GetRotation(page(pno));
  return ((q % 4) + 4) % 4 * 90;
}

std::vector<WordTuple> PdfiumDoc::page_words(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  auto it = words_.find(pno);
  if (it != words_.end()) return it->second;
  std::vector<WordTuple> words;
  try {
    words = build_words(pno);
  } catch (const PdfiumError& e) {
    std::fprintf(stderr, "WARN: text layer unreadable on page %d (%s) — routed to OCR and rasterised\n", pno + 1,
                 e.what());
    raster_.insert(pno);
    flattened_.insert(pno);
    unreadable_.insert(pno);
    words.clear();
  }
  words_[pno] = words;
  return words;
}

std::vector<WordTuple> PdfiumDoc::build_words(int pno) {
  const double H = native_h(pno);
  pdfium::FPDF_PAGE p = page(pno);
  const int display_frame = page_rotation(pno) / 90;
  struct Char {
    char32_t c;
    double left, right, bottom, top;
    int frame;
  };
  const std::vector<Char> chars = with_unrotated_textpage(p, [&](pdfium::FPDF_TEXTPAGE tp) {
    const pdfium::Locked a;
    const int n = a->FPDFText_CountChars(tp);
    if (n < 0) throw PdfiumError("the characters could not be counted");
    std::vector<Char> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
      char32_t c = a->FPDFText_GetUnicode(tp, i);
      const int at = i;
      // A character outside the BMP takes two indices that share one box.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
        const char32_t low = a->FPDFText_GetUnicode(tp, i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      Char ch{c, 0, 0, 0, 0, 0};
      if (!detail::is_space(c)) {
        if (!a->FPDFText_GetCharBox(tp, at, &ch.left, &ch.right, &ch.bottom, &ch.top))
          throw PdfiumError("character " + std::to_string(at) + " has no box");
        ch.frame = detail::frame_of_angle(a->FPDFText_GetCharAngle(tp, at));
      }
      out.push_back(ch);
    }
    return out;
  });

  // Words, then visual lines per stream-line and direction. Rows are keyed in
  // the frame of the page's text (display space on a /Rotate page whose text
  // reads upright), so a line drawn up the unrotated page stays one line.
  struct Pending {
    std::u32string text;
    Rect rect;
    std::vector<Rect> boxes;
    int votes[4] = {0, 0, 0, 0};
    int frame() const { return int(std::max_element(votes, votes + 4) - votes); }
  };
  struct Line {
    int frame;
    std::vector<Pending> words;
    double top;  // mean glyph top in the line's own frame
  };
  std::vector<Line> lines;
  std::vector<Pending> stream_line;
  Pending cur;
  auto end_word = [&]() {
    if (!cur.text.empty()) stream_line.push_back(std::move(cur));
    cur = Pending{};
  };
  auto end_line = [&]() {
    end_word();
    std::vector<int> frames;
    for (const Pending& w : stream_line)
      if (std::find(frames.begin(), frames.end(), w.frame()) == frames.end()) frames.push_back(w.frame());
    for (int f : frames) {
      std::vector<const Pending*> ws;
      std::vector<Rect> rects;
      for (const Pending& w : stream_line) {
        if (w.frame() != f) continue;
        ws.push_back(&w);
        rects.push_back(detail::to_frame(w.rect, f));
      }
      // Flattened form fields at different heights come out as one stream-line.
      for (const auto& cluster : detail::cluster_by_y(rects)) {
        Line line{f, {}, 0};
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i : cluster) {
          for (const Rect& b : ws[i]->boxes) sum += detail::to_frame(b, f).y0;
          count += ws[i]->boxes.size();
          line.words.push_back(*ws[i]);
        }
        line.top = sum / double(count);
        lines.push_back(std::move(line));
      }
    }
    stream_line.clear();
  };
  int frame_chars[4] = {0, 0, 0, 0};
  for (const Char& ch : chars) {
    if (ch.c == U'\r' || ch.c == U'\n') {
      end_line();
    } else if (detail::is_space(ch.c)) {
      end_word();
    } else {
      const Rect r{ch.left, H - ch.top, ch.right, H - ch.bottom};
      if (cur.text.empty()) {
        cur.rect = r;
      } else {
        cur.rect = {std::min(cur.rect.x0, r.x0), std::min(cur.rect.y0, r.y0), std::max(cur.rect.x1, r.x1),
                    std::max(cur.rect.y1, r.y1)};
      }
      const bool hyphen_break = ch.c == 0x02 && !cur.text.empty();
      cur.text.push_back(ch.c);
      cur.boxes.push_back(r);
      ++cur.votes[ch.frame];
      ++frame_chars[ch.frame];
      // PDFium reads a hyphen that breaks a word at a line end as U+0002 and
      // runs the two lines together; the word's parts stay on their own
      // lines, the first keeping the mark for the assembly to join them.
      if (hyphen_break) end_line();
    }
  }
  end_line();

  // The page reads in the direction most of its text runs; the display
  // orientation settles a tie. A line running another way (a rotated label)
  // keeps its own word order and sits where its top is in the page's frame.
  int page_frame = display_frame;
  for (int f = 0; f < 4; ++f)
    if (frame_chars[f] > frame_chars[page_frame]) page_frame = f;
  std::vector<WordTuple> out;
  int apart = 0;
  for (const Line& line : lines) {
    const bool own = line.frame == page_frame;
    double row_y = line.top;
    if (!own) {
      row_y = std::numeric_limits<double>::infinity();
      for (const Pending& w : line.words) row_y = std::min(row_y, detail::to_frame(w.rect, page_frame).y0);
      ++apart;
    }
    for (const Pending& w : line.words) {
      WordTuple t{w.rect.x0, w.rect.y0, w.rect.x1, w.rect.y1, w.text, row_y};
      if (line.frame != 0) t.col = detail::to_frame(w.rect, line.frame).x0;
      if (!own) t.line = apart;
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::u32string PdfiumDoc::page_raw_text(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  return with_unrotated_textpage(page(pno), [](pdfium::FPDF_TEXTPAGE tp) {
    const pdfium::Locked a;
    const int n = a->FPDFText_CountChars(tp);
    if (n < 0) throw PdfiumError("the characters could not be counted");
    if (n == 0) return std::u32string();
    std::vector<unsigned short> buf(std::size_t(n) + 1, 0);
    const int written = a->FPDFText_GetText(tp, 0, n, buf.data());
    if (written <= 0) throw PdfiumError("the text could not be read");
    std::size_t len = std::min<std::size_t>(std::size_t(written), buf.size());
    while (len > 0 && buf[len - 1] == 0) --len;  // the count includes the terminator
    return detail::from_utf16(buf.data(), len);
  });
}

std::vector<Rect> PdfiumDoc::page_image_boxes(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  const double H = native_h(pno);
  pdfium::FPDF_PAGE p = page(pno);
  const pdfium::Locked a;
  std::vector<Rect> out;
  const int n = a->FPDFPage_CountObjects(p);
  for (int i = 0; i < n; ++i) {
    pdfium::FPDF_PAGEOBJECT obj = a->FPDFPage_GetObject(p, i);
    if (!obj || a->FPDFPageObj_GetType(obj) != pdfium::FPDF_PAGEOBJ_IMAGE) continue;
    float l = 0, b = 0, r = 0, t = 0;
    if (!a->FPDFPageObj_GetBounds(obj, &l, &b, &r, &t)) continue;
    out.push_back({l, H - t, r, H - b});
  }
  return out;
}

std::vector<WordTuple> PdfiumDoc::annotation_words(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (!lib_ || !lib_->pike) return {};
  check_page(pno);
  const double H = native_h(pno);
  const int frame = page_rotation(pno) / 90;
  std::vector<WordTuple> out;
  for (QPDFObjectHandle a : detail::annots(lib_->qpages[pno])) {
    if (!detail::is_annot(a) || detail::keepable_annot(a)) continue;
    try {
      QPDFObjectHandle contents = a.getKey("/Contents"), rect = a.getKey("/Rect");
      if (!contents.isString() || !rect.isArray() || rect.getArrayNItems() != 4) continue;
      double v[4];
      bool numbers = true;
      for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = rect.getArrayItem(i);
        if (!item.isNumber()) numbers = false;
        else v[i] = item.getNumericValue();
      }
      if (!numbers) continue;
      const auto words = split_words(platform::to_u32(contents.getUTF8Value()));
      const double x0 = std::min(v[0], v[2]), x1 = std::max(v[0], v[2]);
      const double y0 = H - std::max(v[1], v[3]), y1 = H - std::min(v[1], v[3]);
      // Keyed in the display frame, as the page's own upright text is.
      const Rect framed = detail::to_frame({x0, y0, x1, y1}, frame);
      for (const auto& w : words) {
        WordTuple t{x0, y0, x1, y1, w, framed.y0};
        if (frame != 0) t.col = framed.x0;
        out.push_back(std::move(t));
      }
    } catch (const std::exception&) {
      continue;  // an unreadable annotation adds no words; its page is rasterised anyway
    }
  }
  return out;
}

std::vector<std::string> PdfiumDoc::page_link_uris(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (!lib_ || !lib_->pike) return {};
  check_page(pno);
  std::vector<std::string> out;
  for (QPDFObjectHandle a : detail::annots(lib_->qpages[pno])) {
    if (!detail::is_annot(a)) continue;
    auto uris = detail::link_uris(a);
    out.insert(out.end(), uris.begin(), uris.end());
  }
  return out;
}

std::vector<std::string> PdfiumDoc::toc_titles() {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  std::vector<std::string> out;
  if (!lib_ || !lib_->pike) return out;
  // Walked by hand with a visited set: outlines whose /First and /Next point
  // back into the tree occur in damaged files, and a walk that follows them
  // blindly never ends (qpdf's outline helper grows exponentially on them).
  std::set<QPDFObjGen> seen;
  std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle item, int depth) {
    while (item.isDictionary() && depth <= 64) {
      if (item.isIndirect() && !seen.insert(item.getObjGen()).second) return;
      QPDFObjectHandle title = item.getKey("/Title");
      if (title.isString()) {
        std::string t = title.getUTF8Value();
        if (!t.empty()) out.push_back(std::move(t));
      }
      walk(item.getKey("/First"), depth + 1);
      item = item.getKey("/Next");
    }
  };
  try {
    QPDFObjectHandle outlines = lib_->pike->getRoot().getKey("/Outlines");
    if (outlines.isDictionary()) {
      if (outlines.isIndirect()) seen.insert(outlines.getObjGen());
      walk(outlines.getKey("/First"), 0);
    }
  } catch (const std::exception&) {
    // A damaged outline ends the walk; the titles read so far stand.
  }
  return out;
}

// ---- staging ---------------------------------------------------------------

std::vector<Rect> PdfiumDoc::staged_boxes(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  std::vector<Rect> out;
  auto it = boxes_.find(pno);
  if (it != boxes_.end())
    for (const Box& b : it->second) out.push_back(b.rect);
  return out;
}

void PdfiumDoc::redact_boxes(int pno, const std::vector<Box>& boxes) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  check_page(pno);
  auto& list = boxes_[pno];
  list.insert(list.end(), boxes.begin(), boxes.end());
}

void PdfiumDoc::apply_page(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  check_page(pno);
  raster_.insert(pno);
}

void PdfiumDoc::rasterize_page(int pno, double) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  check_page(pno);
  raster_.insert(pno);
  flattened_.insert(pno);
}

void PdfiumDoc::rasterize_all(double) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  for (int p = 0; p < page_count(); ++p) {
    raster_.insert(p);
    flattened_.insert(p);
  }
}

void PdfiumDoc::bake_and_scrub() {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (!lib_ || !lib_->pdf) return;
  bool has_form = false;
  try {
    has_form = lib_->pike->getRoot().hasKey("/AcroForm");
  } catch (const std::exception&) {
  }
  if (has_form) {
    forms_ = true;
    drop_pages();
    // Flatten each page for normal display so that field values become page
    // content; the flattened page is closed at once and later reads load a
    // fresh handle (the same handle would still show the old content).
    // Each page is loaded into the form layer as well: that is where a field
    // whose value has no appearance stream yet gets one, and flattening
    // bakes appearance streams only.
    const pdfium::Locked a;
    pdfium::FPDF_FORMHANDLE form = lib_->form.get();
    for (int p = 0; p < page_count(); ++p) {
      pdfium::Page fresh(a->FPDF_LoadPage(lib_->pdf.get(), p));
      if (!fresh) break;
      struct FormPage {
        pdfium::FPDF_PAGE page;
        pdfium::FPDF_FORMHANDLE form;
        ~FormPage() {
          if (form) lib()->FORM_OnBeforeClosePage(page, form);
        }
      } in_form{fresh.get(), form};
      if (form) a->FORM_OnAfterLoadPage(fresh.get(), form);
      if (a->FPDFPage_Flatten(fresh.get(), pdfium::FLAT_NORMALDISPLAY) == pdfium::FLATTEN_FAIL) break;
    }
  }
  // Fail closed: a page with an annotation that can carry text or a path no
  // check sees becomes pixels. The qpdf view still shows the source's
  // annotations, so a page that had a widget is rasterised after flattening.
  for (int p = 0; p < page_count(); ++p) {
    for (QPDFObjectHandle a : detail::annots(lib_->qpages[p])) {
      if (!detail::keepable_annot(a)) {
        raster_.insert(p);
        flattened_.insert(p);
        break;
      }
    }
  }
  words_.clear();
}

int PdfiumDoc::drop_links(const Carries& carries) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (!lib_ || !lib_->pike) return 0;
  int dropped = 0;
  for (QPDFObjectHandle page : lib_->qpages) {
    QPDFObjectHandle arr;
    try {
      arr = page.getKey("/Annots");
      if (!arr.isArray() || arr.getArrayNItems() == 0) continue;
    } catch (const std::exception&) {
      continue;
    }
    std::vector<QPDFObjectHandle> kept;
    int here = 0;
    for (QPDFObjectHandle a : arr.getArrayAsVector()) {
      if (!detail::is_annot(a)) {
        kept.push_back(a);
        continue;
      }
      const auto uris = detail::link_uris(a);
      if (!uris.empty() && std::any_of(uris.begin(), uris.end(), carries)) {
        ++here;
      } else {
        kept.push_back(a);
      }
    }
    if (here > 0) {
      page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
      dropped += here;
    }
  }
  return dropped;
}

int PdfiumDoc::scrub_toc(const Carries& carries) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  // The output never carries an outline; only count the titles with a value.
  int n = 0;
  for (const std::string& t : toc_titles())
    if (carries(t)) ++n;
  return n;
}

}  // namespace engine::pdf
