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
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/pdf/pdf_ocr_layer.h"
#include "engine/pdf/pdfium_backend.h"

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
  // A rasterised page: its resolution, pixel size and source rotation, and
  // (with the text layer) the PNG that a worker reads.
  double dpi = 0;
  int width = 0, height = 0;
  int rotation = 0;
  std::string png;
  std::optional<std::string> layer;  // tesseract's one-page PDF, when it wrote one
  std::atomic<bool> read{false};     // the worker is done with it (set last)
  std::optional<platform::RgbImage> image;  // without the text layer
};

// The workers of the text layer. They receive PNG bytes only and never touch
// the document; the locked thread renders, assembles and reports.
class LayerReaders {
 public:
  explicit LayerReaders(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  LayerReaders(const LayerReaders&) = delete;
  LayerReaders& operator=(const LayerReaders&) = delete;
  // Queued reads are dropped; a read under way finishes first (bounded by the
  // tesseract time limit), since its thread writes into a Piece we own.
  ~LayerReaders() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      queue_.clear();
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void submit(Piece* piece) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(piece);
    }
    work_cv_.notify_one();
  }
  // Waits until `piece` was read (or returns at once when it was); reports
  // every read finished meanwhile through `finished(count)`.
  void wait_for(const Piece& piece, const std::function<void(int)>& finished) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (reported_ < done_) {
        reported_ = done_;
        const int count = reported_;
        lock.unlock();
        finished(count);  // may throw to abort; nothing is held then
        lock.lock();
        continue;
      }
      if (piece.read) return;
      done_cv_.wait(lock);
    }
  }
  // Reports the reads finished so far, without waiting.
  void poll(const std::function<void(int)>& finished) {
    int count;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (reported_ >= done_) return;
      count = reported_ = done_;
    }
    finished(count);
  }

 private:
  void work() {
    for (;;) {
      Piece* piece;
      {
        std::unique_lock<std::mutex> lock(m_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      std::optional<std::string> layer;
      try {
        layer = png_to_searchable_pdf(piece->png, piece->dpi);
      } catch (const std::exception&) {
        layer.reset();  // a convenience only: the page is written as an image
      }
      {
        std::lock_guard<std::mutex> lock(m_);
        // Without a layer the page is written from its PNG: keep it.
        if (layer) {
          piece->png.clear();
          piece->png.shrink_to_fit();
        }
        piece->layer = std::move(layer);
        piece->read = true;
        ++done_;
      }
      done_cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Piece*> queue_;
  bool stop_ = false;
  int done_ = 0;
  int reported_ = 0;
  std::vector<std::thread> threads_;
};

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
  // Pages read at once plus two rendered ahead bound the PNG bytes held.
  const std::size_t window = std::size_t(workers) + 2;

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
  std::optional<LayerReaders> readers;  // declared after `pending`: joined before it goes
  if (workers > 0) readers.emplace(workers);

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
  auto reading = [&] {
    return static_cast<std::size_t>(
        std::count_if(pending.begin(), pending.end(), [](const auto& x) { return x->raster && !x->read; }));
  };
  // Appends the pieces at the front in page order: a piece whose read is
  // still running is waited for only while more than `max_reading` are.
  auto drain = [&](std::size_t max_reading) {
    while (!pending.empty()) {
      Piece& front = *pending.front();
      const bool raster = front.raster;
      if (raster && readers) {
        if (!front.read && reading() <= max_reading) {
          readers->poll(report);
          return;
        }
        readers->wait_for(front, report);
      }
      append(front);
      pending.pop_front();
      if (raster && !readers) report(sealed + 1);
    }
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
      if (readers) {
        piece->png = platform::encode_png(image, piece->dpi);
        drain(window - 1);
        readers->submit(piece.get());
      } else {
        piece->image = std::move(image);
      }
    }
    pending.push_back(std::move(piece));
    drain(window);
  }
  drain(0);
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
