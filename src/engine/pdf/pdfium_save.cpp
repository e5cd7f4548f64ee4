// Saving a disposed document: a fresh PDF assembled from pages alone. A page
// in the raster set becomes an image of itself with its boxes burned in (plus
// tesseract's invisible text layer when that is on); every other page is
// copied through reduced to the key whitelists. Nothing of the source's
// catalog or trailer (outline, forms, metadata, embedded files, scripts) is
// carried over, because the output never sees them.
#include "engine/pdf/pdfium_internal.h"  // first: it configures qpdf

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>

#include "engine/pdf/pdf_ocr_layer.h"
#include "engine/pdf/pdfium_backend.h"
#include "platform/ordered_pool.h"

namespace engine::pdf {

namespace detail {

const std::vector<std::string> KEEP_PAGE_KEYS = {
    "/Type",    "/Parent", "/Resources", "/Contents", "/MediaBox", "/CropBox", "/BleedBox",
    "/TrimBox", "/ArtBox", "/Rotate",    "/UserUnit", "/Group",    "/StructParents", "/Annots"};
const std::vector<std::string> KEEP_ANNOT_KEYS = {"/Type", "/Subtype", "/Rect",   "/A",
                                                  "/C",    "/F",       "/BS",     "/Border", "/StructParent"};

namespace {

void keep_only(QPDFObjectHandle dict, const std::vector<std::string>& keep) {
  for (const std::string& key : dict.getKeys())
    if (std::find(keep.begin(), keep.end(), key) == keep.end()) dict.removeKey(key);
}

}  // namespace

void scrub_kept_page(QPDFObjectHandle page) {
  keep_only(page, KEEP_PAGE_KEYS);
  for (QPDFObjectHandle a : annots(page))
    if (is_annot(a)) keep_only(a, KEEP_ANNOT_KEYS);
}

void fit_page_extent(QPDF& pdf, double w_pt, double h_pt) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (pages.empty()) return;
  QPDFObjectHandle page = pages.front().getObjectHandle();
  QPDFObjectHandle media = page.getKey("/MediaBox");
  if (!media.isRectangle()) return;
  const auto r = media.getArrayAsRectangle();
  const double cw = std::fabs(r.urx - r.llx), ch = std::fabs(r.ury - r.lly);
  if (cw == 0 || ch == 0) return;
  const double sx = w_pt / cw, sy = h_pt / ch;
  // The case of every unclamped page: the output stays as the writer made it.
  if (std::fabs(sx - 1) < 1e-6 && std::fabs(sy - 1) < 1e-6) return;

  char head[96];
  std::snprintf(head, sizeof head, "q %.8f 0 0 %.8f 0 0 cm\n", sx, sy);
  std::string data = head;
  auto append = [&](QPDFObjectHandle s) {
    if (!s.isStream()) return;
    std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_generalized);
    data.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  };
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isArray()) {
    for (QPDFObjectHandle s : contents.getArrayAsVector()) append(s);  // null entries are skipped
  } else {
    append(contents);
  }
  data += "\nQ";
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, data));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w_pt, h_pt)));
  for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
    if (page.hasKey(key)) page.removeKey(key);
}

}  // namespace detail

namespace {

// One page of the output as it waits for its turn to be appended, in page order.
struct Piece {
  int pno = 0;
  bool raster = false;
  // A rasterised page: its resolution, pixel size and source rotation.
  double dpi = 0;
  int width = 0, height = 0;
  int rotation = 0;
  bool layered = false;  // its text layer is being read by the pool
  std::string png;                          // the page's PNG, when it has no layer
  std::optional<std::string> layer;         // tesseract's one-page PDF, when it wrote one
  std::optional<platform::RgbImage> image;  // without the text layer
};

// The largest raster (in pixels) that gets a text layer; a larger one is
// written as an image only (A3 at 300 dpi is 17.4 million).
constexpr double kMaxLayerPixels = 20e6;

// What a worker made of a page: tesseract's one-page PDF, or the PNG back
// when it wrote none (the page is then written as an image).
struct LayerRead {
  std::optional<std::string> layer;
  std::string png;
};

// Reads one page's text layer on a worker: PNG bytes in, never the document.
LayerRead read_layer(std::string png, double dpi) {
  LayerRead r;
  try {
    r.layer = png_to_searchable_pdf(png, dpi);
  } catch (const std::exception&) {
    r.layer.reset();  // a convenience only: the page is written as an image
  }
  if (!r.layer) r.png = std::move(png);
  return r;
}

// A one-page PDF parsed from bytes that it keeps alive (qpdf reads them in place).
struct OnePage {
  std::string bytes;
  QPDF pdf;
};

// Parses a one-page PDF; nullptr when qpdf cannot or it has no page.
std::unique_ptr<OnePage> parse_one_page(std::string bytes) {
  auto one = std::make_unique<OnePage>();
  one->bytes = std::move(bytes);
  try {
    one->pdf.setSuppressWarnings(true);
    one->pdf.processMemoryFile("page", one->bytes.data(), one->bytes.size());
    if (QPDFPageDocumentHelper(one->pdf).getAllPages().empty()) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return one;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
  if (out) out.close();
  if (!out) {
    std::remove(path.c_str());  // a partial copy is never left behind
    throw std::runtime_error("the redacted PDF could not be written");
  }
}

}  // namespace

void PdfiumDoc::save(const std::string& path, const ProgressFn& progress_cb) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (!lib_ || !lib_->pdf) throw std::logic_error("the PDF document is closed or locked");
  const int n = static_cast<int>(raster_.size());
  const bool text_layer = pdfium_settings().TEXT_LAYER && n > 0;
  const int workers = text_layer ? std::max(1, std::min(CHECK_WORKERS(), n)) : 0;

  QPDF out;
  // Damage in copied source streams is the reader's to judge; the library
  // prints nothing (a writer warning would name the source file's path).
  out.setSuppressWarnings(true);
  out.emptyPDF();
  QPDFPageDocumentHelper out_pages(out);
  // A kept page's inherited MediaBox, Resources or Rotate must travel with it.
  lib_->pike->pushInheritedAttributesToPage();
  std::vector<std::unique_ptr<OnePage>> singles;  // open until the output is written

  int sealed = 0;
  auto report = [&](int done) {
    if (progress_cb && done > sealed) progress_cb("seal", done, n);
    sealed = std::max(sealed, done);
  };
  if (progress_cb && n > 0) progress_cb("seal", 0, n);

  std::deque<std::unique_ptr<Piece>> pending;
  // The text layer's readers: pages read at once plus two rendered ahead
  // bound the PNG bytes held. An abort leaves running reads to finish on
  // their own; their results are dropped.
  std::optional<platform::OrderedPool<LayerRead>> readers;
  if (workers > 0) readers.emplace(workers, 2);

  auto append = [&](Piece& piece) {
    if (!piece.raster) {
      QPDFObjectHandle page = lib_->qpages[piece.pno];
      detail::scrub_kept_page(page);
      out_pages.addPage(QPDFPageObjectHelper(page), false);
      return;
    }
    std::unique_ptr<OnePage> one;
    if (piece.layer) one = parse_one_page(std::move(*piece.layer));
    if (!one) {
      const platform::RgbImage image = piece.image ? std::move(*piece.image) : platform::decode_png(piece.png);
      one = parse_one_page(platform::image_pdf(image, std::max(1.0, piece.dpi)));
      if (!one) throw std::runtime_error("the page image could not be written as a PDF");
    }
    detail::fit_page_extent(one->pdf, piece.width * 72.0 / piece.dpi, piece.height * 72.0 / piece.dpi);
    QPDFObjectHandle page = QPDFPageDocumentHelper(one->pdf).getAllPages().front().getObjectHandle();
    if (piece.rotation != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(piece.rotation));
    out_pages.addPage(QPDFPageObjectHelper(page), false);
    singles.push_back(std::move(one));
  };
  // Appends the pieces at the front in page order. A piece whose layer is
  // still being read stops it, unless `wait`: then that one read is waited
  // for (reporting reads as they finish).
  auto drain = [&](bool wait) {
    while (!pending.empty()) {
      Piece& front = *pending.front();
      if (front.layered) {
        if (!wait && !readers->front_ready()) break;
        wait = false;
        LayerRead r = readers->take(report);
        front.layer = std::move(r.layer);
        front.png = std::move(r.png);
      }
      append(front);
      if (front.raster && !readers) report(sealed + 1);
      pending.pop_front();
    }
    if (readers) report(readers->done());
  };

  for (int p = 0; p < page_count(); ++p) {
    auto piece = std::make_unique<Piece>();
    piece->pno = p;
    piece->raster = raster_.count(p) > 0;
    if (piece->raster) {
      piece->dpi = effective_dpi(p, dpi_);
      platform::RgbImage image = native_boxed(p, piece->dpi);
      piece->width = image.width;
      piece->height = image.height;
      piece->rotation = page_rotation(p);
      // tesseract's page renderer is not trusted with huge rasters: a page of
      // 5,423 pixels square came back with an image stream cut short.
      if (readers && double(image.width) * image.height <= kMaxLayerPixels) {
        while (readers->full()) drain(true);
        readers->submit([png = platform::encode_png(image, piece->dpi), dpi = piece->dpi]() mutable {
          return read_layer(std::move(png), dpi);
        });
        piece->layered = true;
      } else {
        piece->image = std::move(image);
      }
    }
    pending.push_back(std::move(piece));
    drain(false);
  }
  while (!pending.empty()) drain(true);
  report(n);

  // The new document's trailer names no document information; make sure.
  out.getTrailer().removeKey("/Info");
  QPDFWriter writer(out);
  writer.setOutputMemory();
  // Copied streams keep their own encoding: re-encoding a kept page's content
  // costs seconds on a large page and changes nothing that is read.
  writer.setDecodeLevel(qpdf_dl_none);
  // The file identifier comes from the content, so that a copy does not
  // depend on the clock or on how many workers read its text layer.
  writer.setDeterministicID(true);
  writer.write();
  std::shared_ptr<Buffer> bytes = writer.getBufferSharedPointer();
  write_file(path, std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()));
}

}  // namespace engine::pdf
