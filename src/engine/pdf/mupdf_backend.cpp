#include "engine/pdf/mupdf_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "engine/pdf/pdfium_backend.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

// Runs `f` inside MuPDF's error scope and turns a MuPDF error into a C++
// exception with MuPDF's message. `f` must not throw itself and must keep no
// C++ object with a destructor alive across a MuPDF call (MuPDF unwinds with
// longjmp).
template <class F>
void guarded(fz_context* ctx, F&& f) {
  fz_var(ctx);
  fz_try(ctx) { f(); }
  fz_catch(ctx) { throw std::runtime_error(fz_caught_message(ctx)); }
}

// A hostile file (an image bomb) must not take the machine's memory: each
// document's allocations are capped, and MuPDF turns a refused allocation
// into an error of the operation that asked for it.
constexpr std::size_t kMemoryCap = std::size_t(1) << 30;
constexpr std::size_t kHeader = 16;  // keeps MuPDF's blocks 16-byte aligned

struct Budget {
  std::size_t used = 0;
};

void* capped_malloc(void* user, std::size_t size) {
  auto* b = static_cast<Budget*>(user);
  if (size > kMemoryCap - b->used) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  b->used += size;
  return p + kHeader;
}

void capped_free(void* user, void* ptr) {
  if (!ptr) return;
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  static_cast<Budget*>(user)->used -= size;
  std::free(p);
}

void* capped_realloc(void* user, void* ptr, std::size_t size) {
  if (!ptr) return capped_malloc(user, size);
  if (size == 0) {
    capped_free(user, ptr);
    return nullptr;
  }
  auto* b = static_cast<Budget*>(user);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old;
  std::memcpy(&old, p, sizeof old);
  if (size > old && size - old > kMemoryCap - b->used) return nullptr;
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
  if (!q) return nullptr;
  std::memcpy(q, &size, sizeof size);
  b->used = b->used - old + size;
  return q + kHeader;
}

// MuPDF 1.21's save marks the objects it keeps by recursion, one C frame per
// level (a reference followed for the first time, or a dictionary or array
// inside another), about 100 bytes a frame. This many levels stay far inside
// any thread's stack; a document nested deeper is refused.
constexpr std::size_t kMaxSaveDepth = 25000;

// Readies the document for MuPDF's save and returns how deep its marking
// will recurse. The walk visits the objects in the marking's own order (from
// the trailer, values in order, each object once), so its depth is the one
// the marking reaches. On the way it repairs what would make the marking
// endless: the marking writes a stream's indirect /Length into the stream's
// dictionary as the object it resolves to, so a length that refers back to
// its own stream makes a dictionary contain itself. Such a length becomes
// the number MuPDF reads for it (the writer sets the true one). Stops
// counting past `limit`.
std::size_t prepare_save(fz_context* c, pdf_document* doc, std::size_t limit) {
  std::vector<char> used;
  std::vector<std::pair<pdf_obj*, int>> stack;  // a container, its next value
  std::size_t deepest = 0;
  guarded(c, [&] {
    const int xref_len = pdf_xref_len(c, doc);
    used.assign(std::size_t(std::max(xref_len, 0)), 0);
    // The container that marking `o` descends into, or null.
    auto reach = [&](pdf_obj* o) -> pdf_obj* {
      while (pdf_is_indirect(c, o)) {
        const int num = pdf_to_num(c, o);
        if (num <= 0 || num >= xref_len || used[std::size_t(num)]) return nullptr;
        used[std::size_t(num)] = 1;
        if (pdf_obj_num_is_stream(c, doc, num)) {
          pdf_obj* dict = pdf_resolve_indirect(c, o);
          pdf_obj* len = pdf_dict_get(c, dict, PDF_NAME(Length));
          if (pdf_is_indirect(c, len) && !pdf_is_number(c, pdf_resolve_indirect(c, len)))
            pdf_dict_put_int(c, dict, PDF_NAME(Length), pdf_dict_get_int(c, dict, PDF_NAME(Length)));
        }
        o = pdf_resolve_indirect(c, o);
      }
      return pdf_is_dict(c, o) || pdf_is_array(c, o) ? o : nullptr;
    };
    stack.emplace_back(pdf_trailer(c, doc), 0);
    deepest = 1;
    while (!stack.empty() && deepest <= limit) {
      pdf_obj* obj = stack.back().first;
      const int i = stack.back().second++;
      const bool dict = pdf_is_dict(c, obj);
      if (i >= (dict ? pdf_dict_len(c, obj) : pdf_array_len(c, obj))) {
        stack.pop_back();
        continue;
      }
      if (pdf_obj* inner = reach(dict ? pdf_dict_get_val(c, obj, i) : pdf_array_get(c, obj, i))) {
        stack.emplace_back(inner, 0);
        deepest = std::max(deepest, stack.size());
      }
    }
  });
  return deepest;
}

struct Ctx {
  Budget budget;
  fz_alloc_context alloc{&budget, capped_malloc, capped_realloc, capped_free};
  fz_context* p = nullptr;
  ~Ctx() {
    if (p) fz_drop_context(p);
  }
};

// A loaded page, dropped with its owner's context.
class Page {
 public:
  Page(fz_context* ctx, fz_document* doc, int pno) : ctx_(ctx) {
    guarded(ctx, [&] { page_ = fz_load_page(ctx, doc, pno); });
  }
  ~Page() { fz_drop_page(ctx_, page_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  fz_page* get() const { return page_; }
  pdf_page* pdf() const { return pdf_page_from_fz_page(ctx_, page_); }

 private:
  fz_context* ctx_;
  fz_page* page_ = nullptr;
};

struct PixmapRef {
  fz_context* ctx;
  fz_pixmap* p = nullptr;
  ~PixmapRef() { fz_drop_pixmap(ctx, p); }
};

Rect to_rect(fz_rect r) { return {r.x0, r.y0, r.x1, r.y1}; }
fz_rect to_fz(const Rect& r) { return fz_make_rect(float(r.x0), float(r.y0), float(r.x1), float(r.y1)); }

// Display space (MuPDF's page space: crop area, rotation applied) to
// redaction space (unrotated, top-left origin at the crop area's top-left, so
// page_origin() keeps the seam's default).
fz_matrix derotation(fz_context* ctx, pdf_page* page) {
  fz_matrix out = fz_identity;
  guarded(ctx, [&] {
    fz_rect crop;
    fz_matrix ctm;
    pdf_page_transform(ctx, page, &crop, &ctm);
    const fz_matrix flip = fz_make_matrix(1, 0, 0, -1, -crop.x0, crop.y1);
    out = fz_concat(fz_invert_matrix(ctm), flip);
  });
  return out;
}

std::vector<std::uint8_t> gray_samples(fz_context* ctx, fz_pixmap* pix, int& w, int& h) {
  w = fz_pixmap_width(ctx, pix);
  h = fz_pixmap_height(ctx, pix);
  const int stride = fz_pixmap_stride(ctx, pix);
  const unsigned char* s = fz_pixmap_samples(ctx, pix);
  std::vector<std::uint8_t> out(std::size_t(w) * h);
  for (int y = 0; y < h; ++y) std::memcpy(out.data() + std::size_t(y) * w, s + std::size_t(y) * stride, w);
  return out;
}

// A string for a WinAnsi-encoded base-14 font: printable Latin-1 kept,
// anything else shown as '?', and the string delimiters escaped.
std::string pdf_literal(const std::string& utf8) {
  std::string out = "(";
  for (char32_t c : platform::to_u32(utf8)) {
    const char32_t k = (c >= 0x20 && c <= 0xFF && c != 0x7F) ? c : U'?';
    if (k == U'(' || k == U')' || k == U'\\') out += '\\';
    if (k < 0x80) {
      out += char(k);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", unsigned(k));
      out += buf;
    }
  }
  return out + ")";
}

class MupdfRender : public RenderedPage {
 public:
  MupdfRender(platform::RgbImage image, fz_matrix render, double scale, fz_matrix derot, int ox, int oy)
      : inverse_(fz_invert_matrix(render)), scale_(scale), derot_(derot), ox_(ox), oy_(oy) {
    width_ = image.width;
    height_ = image.height;
    png_ = platform::encode_png(image);
  }
  // The frame of the render as it was read, turned by its extra angle: OCR
  // rows and the order of words along them are keyed in it. Undoing the
  // turn too would key a line read sideways by one column instead of one row.
  Rect to_display(double px0, double py0, double px1, double py1) const override {
    return {px0 / scale_, py0 / scale_, px1 / scale_, py1 / scale_};
  }
  Rect to_page(double px0, double py0, double px1, double py1) const override {
    const fz_rect r = fz_make_rect(float(px0 + ox_), float(py0 + oy_), float(px1 + ox_), float(py1 + oy_));
    return to_rect(fz_transform_rect(fz_transform_rect(r, inverse_), derot_));
  }

 private:
  fz_matrix inverse_;
  double scale_;
  fz_matrix derot_;
  int ox_, oy_;
};

class MupdfDoc : public PdfDoc {
 public:
  explicit MupdfDoc(const std::string& path) {
    ctx_ = std::make_unique<Ctx>();
    ctx_->p = fz_new_context(&ctx_->alloc, nullptr, FZ_STORE_DEFAULT);
    if (!ctx_->p) throw std::runtime_error("cannot create a MuPDF context");
    fz_context* ctx = ctx_->p;
    // MuPDF would print its errors and warnings; errors reach the caller as
    // exceptions instead, and a library of ours never prints.
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    guarded(ctx, [&] {
      fz_register_document_handlers(ctx);
      doc_ = fz_open_document(ctx, path.c_str());
      pdf_ = pdf_document_from_fz_document(ctx, doc_);
      needs_pass_ = fz_needs_password(ctx, doc_) != 0;
    });
    if (!needs_pass_ && !pdf_) throw std::runtime_error("not a PDF document");
  }
  ~MupdfDoc() override { close(); }

  bool needs_pass() const override { return needs_pass_; }

  int page_count() override {
    int n = 0;
    guarded(ctx(), [&] { n = fz_count_pages(ctx(), doc_); });
    return n;
  }

  void close() override {
    if (doc_) fz_drop_document(ctx(), doc_);
    doc_ = nullptr;
    pdf_ = nullptr;
  }

  std::set<int> rasterised_pages() override { return rasterised_; }

  PtPair page_size(int pno) override {
    Page page(ctx(), doc_, pno);
    fz_rect r{};
    guarded(ctx(), [&] { r = fz_bound_page(ctx(), page.get()); });
    return {r.x1 - r.x0, r.y1 - r.y0};
  }

  int page_rotation(int pno) override {
    Page page(ctx(), doc_, pno);
    int rot = 0;
    guarded(ctx(), [&] { rot = pdf_to_int(ctx(), pdf_dict_get_inheritable(ctx(), page.pdf()->obj, PDF_NAME(Rotate))); });
    return ((rot % 360) + 360) % 360;
  }

  std::vector<WordTuple> page_words(int pno) override {
    std::vector<WordTuple> out;
    for_text(pno, 0, [&](fz_stext_page* st, fz_matrix derot) {
      for (fz_stext_block* b = st->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
          std::u32string word;
          fz_rect box = fz_empty_rect;
          auto flush = [&] {
            if (!word.empty()) {
              const fz_rect r = fz_transform_rect(box, derot);
              out.push_back({r.x0, r.y0, r.x1, r.y1, word, r.y1});
            }
            word.clear();
            box = fz_empty_rect;
          };
          for (fz_stext_char* c = l->first_char; c; c = c->next) {
            if (c->c <= 0x20 || c->c == 0xA0 || c->c == 0x3000 || (c->c >= 0x2000 && c->c <= 0x200B)) {
              flush();
              continue;
            }
            word.push_back(char32_t(c->c));
            box = fz_union_rect(box, fz_rect_from_quad(c->quad));
          }
          flush();
        }
      }
    });
    return out;
  }

  std::u32string page_raw_text(int pno) override {
    std::u32string out;
    for_text(pno, 0, [&](fz_stext_page* st, fz_matrix) {
      for (fz_stext_block* b = st->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
          for (fz_stext_char* c = l->first_char; c; c = c->next) out.push_back(char32_t(c->c));
          out.push_back(U'\n');
        }
        out.push_back(U'\n');
      }
    });
    return out;
  }

  std::vector<Rect> page_image_boxes(int pno) override {
    std::vector<Rect> out;
    for_text(pno, FZ_STEXT_PRESERVE_IMAGES, [&](fz_stext_page* st, fz_matrix derot) {
      for (fz_stext_block* b = st->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_IMAGE) out.push_back(to_rect(fz_transform_rect(b->bbox, derot)));
    });
    return out;
  }

  bool page_has_ink(int pno, double dpi, double thresh) override {
    Page page(ctx(), doc_, pno);
    const float s = float(dpi / 72.0);
    PixmapRef pix{ctx()};
    guarded(ctx(), [&] { pix.p = fz_new_pixmap_from_page(ctx(), page.get(), fz_scale(s, s), fz_device_gray(ctx()), 0); });
    int w = 0, h = 0;
    const auto g = gray_samples(ctx(), pix.p, w, h);
    return ink_fraction(g.data(), w, h) > thresh;
  }

  double page_unread_ink(int pno, const std::vector<Rect>& rects, double dpi) override {
    Page page(ctx(), doc_, pno);
    const double s = dpi / 72.0;
    const fz_matrix m = fz_concat(derotation(ctx(), page.pdf()), fz_scale(float(s), float(s)));
    PixmapRef pix{ctx()};
    guarded(ctx(), [&] { pix.p = fz_new_pixmap_from_page(ctx(), page.get(), m, fz_device_gray(ctx()), 0); });
    int w = 0, h = 0;
    const auto g = gray_samples(ctx(), pix.p, w, h);
    std::vector<Rect> px;
    for (const Rect& r : rects) px.push_back({r.x0 * s, r.y0 * s, r.x1 * s, r.y1 * s});
    return unread_ink_fraction(g.data(), w, h, px);
  }

  std::unique_ptr<RenderedPage> render_page(int pno, double dpi, int angle) override {
    Page page(ctx(), doc_, pno);
    const float s = float(dpi / 72.0);
    const fz_matrix m = fz_pre_rotate(fz_scale(s, s), float(angle));
    PixmapRef pix{ctx()};
    guarded(ctx(), [&] { pix.p = fz_new_pixmap_from_page(ctx(), page.get(), m, fz_device_rgb(ctx()), 0); });
    const int w = fz_pixmap_width(ctx(), pix.p), h = fz_pixmap_height(ctx(), pix.p);
    const int stride = fz_pixmap_stride(ctx(), pix.p);
    platform::RgbImage img(w, h);
    const unsigned char* src = fz_pixmap_samples(ctx(), pix.p);
    for (int y = 0; y < h; ++y) std::memcpy(img.at(0, y), src + std::size_t(y) * stride, std::size_t(w) * 3);
    return std::make_unique<MupdfRender>(std::move(img), m, s, derotation(ctx(), page.pdf()), fz_pixmap_x(ctx(), pix.p),
                                         fz_pixmap_y(ctx(), pix.p));
  }

  void rasterize_page(int pno, double dpi) override {
    const PtPair size = page_size(pno);
    replace_with_image(pno, std::min<double>(dpi, bounded_dpi(size.x, size.y, dpi)));
  }

  void rasterize_all(double dpi) override {
    const int n = page_count();
    for (int p = 0; p < n; ++p) replace_with_image(p, dpi);
  }

  void bake_and_scrub() override {
    const int n = page_count();
    for (int p = 0; p < n; ++p) bake_page(p);
    fz_context* c = ctx();
    guarded(c, [&] {
      pdf_obj* trailer = pdf_trailer(c, pdf_);
      pdf_obj* info = pdf_dict_get(c, trailer, PDF_NAME(Info));
      if (pdf_is_dict(c, info)) {
        for (int i = pdf_dict_len(c, info) - 1; i >= 0; --i)
          pdf_dict_put_drop(c, info, pdf_dict_get_key(c, info, i), pdf_new_text_string(c, ""));
      }
      pdf_obj* root = pdf_dict_get(c, trailer, PDF_NAME(Root));
      pdf_dict_del(c, root, PDF_NAME(Metadata));
      pdf_dict_del(c, root, PDF_NAME(AcroForm));
      pdf_obj* names = pdf_dict_get(c, root, PDF_NAME(Names));
      if (pdf_is_dict(c, names)) pdf_dict_del(c, names, PDF_NAME(EmbeddedFiles));
    });
  }

  std::vector<std::string> page_link_uris(int pno) override {
    Page page(ctx(), doc_, pno);
    std::vector<std::string> raw;
    fz_context* c = ctx();
    fz_link* links = nullptr;
    guarded(c, [&] { links = fz_load_links(c, page.get()); });
    for (fz_link* l = links; l; l = l->next) raw.push_back(l->uri ? l->uri : "");
    fz_drop_link(c, links);
    std::vector<std::string> out;
    for (const std::string& u : raw) {
      // Internal destinations ("#page=3") are no URI.
      out.push_back(u.empty() || u[0] == '#' ? std::string() : detail::percent_decode(u));
    }
    return out;
  }

  int drop_links(const Carries& carries) override {
    int dropped = 0;
    const int n = page_count();
    fz_context* c = ctx();
    for (int p = 0; p < n; ++p) {
      Page page(c, doc_, p);
      pdf_obj* annots = nullptr;
      guarded(c, [&] { annots = pdf_dict_get(c, page.pdf()->obj, PDF_NAME(Annots)); });
      int len = 0;
      guarded(c, [&] { len = pdf_is_array(c, annots) ? pdf_array_len(c, annots) : 0; });
      for (int i = len - 1; i >= 0; --i) {
        const char* uri = nullptr;
        guarded(c, [&] {
          pdf_obj* a = pdf_array_get(c, annots, i);
          if (pdf_name_eq(c, pdf_dict_get(c, a, PDF_NAME(Subtype)), PDF_NAME(Link)))
            uri = pdf_to_text_string(c, pdf_dict_getl(c, a, PDF_NAME(A), PDF_NAME(URI), nullptr));
        });
        if (!uri || !*uri || !carries(detail::percent_decode(uri))) continue;
        guarded(c, [&] { pdf_array_delete(c, annots, i); });
        ++dropped;
      }
    }
    return dropped;
  }

  std::vector<std::string> toc_titles() override {
    std::vector<std::string> out;
    for_outline([&](pdf_obj* item) {
      const char* t = nullptr;
      guarded(ctx(), [&] { t = pdf_to_text_string(ctx(), pdf_dict_get(ctx(), item, PDF_NAME(Title))); });
      out.emplace_back(t ? t : "");
    });
    return out;
  }

  int scrub_toc(const Carries& carries) override {
    int n = 0;
    for_outline([&](pdf_obj* item) {
      const char* t = nullptr;
      guarded(ctx(), [&] { t = pdf_to_text_string(ctx(), pdf_dict_get(ctx(), item, PDF_NAME(Title))); });
      if (!t || !carries(t)) return;
      guarded(ctx(), [&] { pdf_dict_put_text_string(ctx(), item, PDF_NAME(Title), "[REDACTED]"); });
      ++n;
    });
    return n;
  }

  void redact_boxes(int pno, const std::vector<Box>& boxes) override {
    Page page(ctx(), doc_, pno);
    fz_context* c = ctx();
    const fz_matrix to_display = fz_invert_matrix(derotation(c, page.pdf()));
    for (const Box& b : boxes) {
      const float fill[3] = {float(b.fill[0]), float(b.fill[1]), float(b.fill[2])};
      const fz_rect r = fz_transform_rect(to_fz(b.rect), to_display);
      guarded(c, [&] {
        pdf_annot* a = pdf_create_annot(c, page.pdf(), PDF_ANNOT_REDACT);
        pdf_set_annot_rect(c, a, r);
        // MuPDF 1.21 refuses an interior colour on redactions through its
        // annotation API; the dictionary entry is what a viewer reads.
        pdf_obj* ic = pdf_dict_put_array(c, pdf_annot_obj(c, a), PDF_NAME(IC), 3);
        for (float f : fill) pdf_array_push_real(c, ic, f);
        // A box with text (a fake, possibly empty) carries it as the
        // redaction's replacement text; a tag-mode box has none.
        if (b.text) pdf_dict_puts_drop(c, pdf_annot_obj(c, a), "OverlayText", pdf_new_text_string(c, b.text->c_str()));
        pdf_drop_annot(c, a);
      });
      pending_[pno].push_back(b);
    }
  }

  void apply_page(int pno) override {
    Page page(ctx(), doc_, pno);
    fz_context* c = ctx();
    guarded(c, [&] {
      pdf_redact_options opts{};
      opts.black_boxes = 0;
      opts.image_method = PDF_REDACT_IMAGE_PIXELS;
      pdf_redact_page(c, pdf_, page.pdf(), &opts);
    });
    // MuPDF 1.21 removes what lies under a redaction but draws neither its
    // fill nor its replacement text: draw both over the page.
    const auto it = pending_.find(pno);
    if (it == pending_.end()) return;
    const fz_rect media = media_box(page.pdf());
    std::string ops;
    char buf[256];
    for (const Box& b : it->second) {
      const double x = b.rect.x0 + media.x0, y = media.y1 - b.rect.y1;
      std::snprintf(buf, sizeof buf, "q %.4f %.4f %.4f rg %.3f %.3f %.3f %.3f re f Q\n", b.fill[0], b.fill[1], b.fill[2], x,
                    y, b.rect.x1 - b.rect.x0, b.rect.y1 - b.rect.y0);
      ops += buf;
      if (b.text && !b.text->empty()) {
        const double fs = fontsize_for(b.rect.y1 - b.rect.y0);
        std::snprintf(buf, sizeof buf, "BT 0 g /SCHelv %.2f Tf %.3f %.3f Td ", fs, x + 1, media.y1 - b.rect.y0 - fs);
        ops += buf;
        ops += pdf_literal(*b.text) + " Tj ET\n";
      }
    }
    pending_.erase(it);
    append_content(page.pdf(), ops, /*with_font=*/true, {});
  }

  void save(const std::string& path, const ProgressFn&) override {
    fz_context* c = ctx();
    // A hostile file must not overflow the stack of the process saving it.
    if (prepare_save(c, pdf_, kMaxSaveDepth) > kMaxSaveDepth)
      throw std::runtime_error("cannot save: objects nested more than " + std::to_string(kMaxSaveDepth) +
                               " levels deep");
    guarded(c, [&] {
      pdf_write_options opts = pdf_default_write_options;
      opts.do_garbage = 3;
      opts.do_compress = 1;
      pdf_save_document(c, pdf_, path.c_str(), &opts);
    });
  }

 private:
  fz_context* ctx() const { return ctx_->p; }

  // The crop area in PDF user space: the origin of redaction space.
  fz_rect media_box(pdf_page* page) {
    fz_rect r{};
    guarded(ctx(), [&] {
      fz_matrix ctm;
      pdf_page_transform(ctx(), page, &r, &ctm);
    });
    return r;
  }

  template <class F>
  void for_text(int pno, int flags, F&& f) {
    Page page(ctx(), doc_, pno);
    const fz_matrix derot = derotation(ctx(), page.pdf());
    fz_stext_page* st = nullptr;
    fz_stext_options opts{};
    opts.flags = flags;
    guarded(ctx(), [&] { st = fz_new_stext_page_from_page(ctx(), page.get(), &opts); });
    try {
      f(st, derot);
    } catch (...) {
      fz_drop_stext_page(ctx(), st);
      throw;
    }
    fz_drop_stext_page(ctx(), st);
  }

  // Every outline item once, in document order; a looped outline ends.
  template <class F>
  void for_outline(F&& f) {
    std::vector<pdf_obj*> items;
    fz_context* c = ctx();
    guarded(c, [&] {
      pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, pdf_), PDF_NAME(Root));
      pdf_obj* first = pdf_dict_getl(c, root, PDF_NAME(Outlines), PDF_NAME(First), nullptr);
      pdf_mark_list seen;
      pdf_mark_list_init(c, &seen);
      pdf_obj* stack[256];
      int top = 0;
      if (first) stack[top++] = first;
      while (top > 0) {
        pdf_obj* item = stack[--top];
        if (!pdf_is_dict(c, item) || pdf_mark_list_push(c, &seen, item)) continue;
        items.push_back(item);
        pdf_obj* next = pdf_dict_get(c, item, PDF_NAME(Next));
        pdf_obj* kid = pdf_dict_get(c, item, PDF_NAME(First));
        if (next && top < 256) stack[top++] = next;
        if (kid && top < 256) stack[top++] = kid;
      }
      pdf_mark_list_free(c, &seen);
    });
    for (pdf_obj* item : items) f(item);
  }

  // Appends `ops` to the page's content, wrapped so that the old content's
  // graphics state cannot leak into it; `xobjects` are (name, object) pairs
  // added to the page's resources, with_font adds /SCHelv (Helvetica).
  void append_content(pdf_page* page, const std::string& ops, bool with_font,
                      const std::vector<std::pair<std::string, pdf_obj*>>& xobjects) {
    fz_context* c = ctx();
    guarded(c, [&] {
      pdf_obj* pobj = page->obj;
      pdf_obj* res = pdf_dict_get(c, pobj, PDF_NAME(Resources));
      if (!pdf_is_dict(c, res)) {
        pdf_obj* inherited = pdf_dict_get_inheritable(c, pobj, PDF_NAME(Resources));
        res = pdf_is_dict(c, inherited) ? pdf_copy_dict(c, inherited) : pdf_new_dict(c, pdf_, 2);
        pdf_dict_put_drop(c, pobj, PDF_NAME(Resources), res);
      }
      if (with_font) {
        pdf_obj* fonts = pdf_dict_get(c, res, PDF_NAME(Font));
        if (!pdf_is_dict(c, fonts)) fonts = pdf_dict_put_dict(c, res, PDF_NAME(Font), 1);
        pdf_obj* f = pdf_new_dict(c, pdf_, 4);
        pdf_dict_put(c, f, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(c, f, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(c, f, PDF_NAME(BaseFont), "Helvetica");
        pdf_dict_put(c, f, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        pdf_dict_puts_drop(c, fonts, "SCHelv", pdf_add_object_drop(c, pdf_, f));
      }
      if (!xobjects.empty()) {
        pdf_obj* xo = pdf_dict_get(c, res, PDF_NAME(XObject));
        if (!pdf_is_dict(c, xo)) xo = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 4);
        for (const auto& [name, obj] : xobjects) pdf_dict_puts(c, xo, name.c_str(), obj);
      }
      fz_buffer* pre = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>("q\n"), 2);
      const std::string tail = "\nQ\n" + ops;
      fz_buffer* post =
          fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
      pdf_obj* pre_ref = pdf_add_stream(c, pdf_, pre, nullptr, 0);
      pdf_obj* post_ref = pdf_add_stream(c, pdf_, post, nullptr, 0);
      fz_drop_buffer(c, pre);
      fz_drop_buffer(c, post);
      pdf_obj* arr = pdf_new_array(c, pdf_, 4);
      pdf_array_push_drop(c, arr, pre_ref);
      pdf_obj* old = pdf_dict_get(c, pobj, PDF_NAME(Contents));
      if (pdf_is_array(c, old)) {
        for (int i = 0; i < pdf_array_len(c, old); ++i) pdf_array_push(c, arr, pdf_array_get(c, old, i));
      } else if (old) {
        pdf_array_push(c, arr, old);
      }
      pdf_array_push_drop(c, arr, post_ref);
      pdf_dict_put_drop(c, pobj, PDF_NAME(Contents), arr);
    });
  }

  // Form widgets and annotations become page content through their
  // appearance streams (MuPDF 1.21 has no whole-document bake); links stay.
  void bake_page(int pno) {
    Page page(ctx(), doc_, pno);
    fz_context* c = ctx();
    std::string ops;
    std::vector<std::pair<std::string, pdf_obj*>> xobjects;
    std::vector<pdf_annot*> gone;
    char buf[256];
    guarded(c, [&] { pdf_update_page(c, page.pdf()); });
    auto take = [&](pdf_annot* a) {
      pdf_obj* obj = nullptr;
      pdf_obj* ap = nullptr;
      fz_matrix m = fz_identity;
      int flags = 0;
      bool link = false;
      guarded(c, [&] {
        obj = pdf_annot_obj(c, a);
        link = pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)), PDF_NAME(Link));
        flags = pdf_to_int(c, pdf_dict_get(c, obj, PDF_NAME(F)));
        if (!link) {
          ap = pdf_annot_ap(c, a);
          if (ap) m = pdf_annot_transform(c, a);
        }
      });
      if (link) return;
      if (ap && !(flags & (PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW))) {
        const std::string name = "SCBake" + std::to_string(xobjects.size());
        std::snprintf(buf, sizeof buf, "q %.6f %.6f %.6f %.6f %.4f %.4f cm /%s Do Q\n", m.a, m.b, m.c, m.d, m.e, m.f,
                      name.c_str());
        ops += buf;
        xobjects.emplace_back(name, ap);
      }
      gone.push_back(a);
    };
    pdf_annot* a = nullptr;
    guarded(c, [&] { a = pdf_first_annot(c, page.pdf()); });
    while (a) {
      take(a);
      guarded(c, [&] { a = pdf_next_annot(c, a); });
    }
    guarded(c, [&] { a = pdf_first_widget(c, page.pdf()); });
    while (a) {
      take(a);
      guarded(c, [&] { a = pdf_next_widget(c, a); });
    }
    if (!ops.empty()) append_content(page.pdf(), ops, false, xobjects);
    for (pdf_annot* g : gone) guarded(c, [&] { pdf_delete_annot(c, page.pdf(), g); });
  }

  void replace_with_image(int pno, double dpi) {
    const PtPair size = page_size(pno);
    std::unique_ptr<RenderedPage> shot = render_page(pno, dpi, 0);
    fz_context* c = ctx();
    const std::string& png = shot->png();
    guarded(c, [&] {
      fz_buffer* data = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(png.data()), png.size());
      fz_image* img = fz_new_image_from_buffer(c, data);
      fz_drop_buffer(c, data);
      pdf_obj* imref = pdf_add_image(c, pdf_, img);
      fz_drop_image(c, img);
      pdf_obj* res = pdf_new_dict(c, pdf_, 1);
      pdf_obj* xo = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 1);
      pdf_dict_puts_drop(c, xo, "SCPage", imref);
      char ops[128];
      std::snprintf(ops, sizeof ops, "q %.4f 0 0 %.4f 0 0 cm /SCPage Do Q", size.x, size.y);
      fz_buffer* content = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(ops), std::strlen(ops));
      pdf_obj* np = pdf_add_page(c, pdf_, fz_make_rect(0, 0, float(size.x), float(size.y)), 0, res, content);
      fz_drop_buffer(c, content);
      pdf_drop_obj(c, res);
      pdf_delete_page(c, pdf_, pno);
      pdf_insert_page(c, pdf_, pno, np);
      pdf_drop_obj(c, np);
    });
    rasterised_.insert(pno);
  }

  std::unique_ptr<Ctx> ctx_;  // its address is MuPDF's allocator data
  fz_document* doc_ = nullptr;
  pdf_document* pdf_ = nullptr;
  bool needs_pass_ = false;
  std::set<int> rasterised_;
  std::map<int, std::vector<Box>> pending_;
};

}  // namespace

std::unique_ptr<PdfDoc> open_mupdf(const std::string& path) { return std::make_unique<MupdfDoc>(path); }

void enable_mupdf_backend() { register_mupdf_backend(&open_mupdf); }

int bounded_dpi(double w_pt, double h_pt, double dpi) {
  if (w_pt <= 0 || h_pt <= 0) return int(dpi);
  const double limit = double(pdfium_settings().MAX_RENDER_PX);
  for (int i = 0; i < 64; ++i) {
    const double s = dpi / 72.0;
    if (std::ceil(w_pt * s) * std::ceil(h_pt * s) <= limit) return std::max(1, int(std::trunc(dpi)));
    dpi = std::max(1.0, std::trunc(dpi * 0.9));
    if (dpi <= 1) break;
  }
  return std::max(1, int(std::trunc(dpi)));
}

}  // namespace engine::pdf
