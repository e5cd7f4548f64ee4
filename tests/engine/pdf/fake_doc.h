#pragma once
// A PdfDoc held in memory for tests of the units above the seam: each page is
// a list of text-layer words, annotation words, a raw text, image boxes and,
// optionally, a picture that render_page serves upright (other angles render
// blank). Calls to render_page are counted; an error can be planted to be
// thrown by render_page. Staged boxes, applied and rasterised pages, dropped
// links and saves are recorded for the pipeline's tests; render_clean serves a
// white picture of the page's native size.
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "platform/image.h"

namespace engine::pdf::testing {

// A picture taken at `dpi`, whose pixel (0, 0) is redaction-space point
// (ox, oy): to_page is pixels / scale + origin.
class FakeRender : public RenderedPage {
 public:
  FakeRender(const platform::RgbImage& image, double dpi, double ox = 0, double oy = 0)
      : scale_(dpi / 72), ox_(ox), oy_(oy) {
    png_ = platform::encode_png(image, dpi);
    width_ = image.width;
    height_ = image.height;
  }
  Rect to_page(double px0, double py0, double px1, double py1) const override {
    return {px0 / scale_ + ox_, py0 / scale_ + oy_, px1 / scale_ + ox_, py1 / scale_ + oy_};
  }
  Rect to_display(double px0, double py0, double px1, double py1) const override {
    return {px0 / scale_, py0 / scale_, px1 / scale_, py1 / scale_};
  }

 private:
  double scale_, ox_, oy_;
};

struct FakePage {
  std::vector<WordTuple> words;
  std::vector<WordTuple> annotation_words;
  std::u32string raw_text;
  std::vector<Rect> image_boxes;
  PtPair size{612, 792};
  std::optional<platform::RgbImage> picture;  // served by render_page at angle 0
  double picture_dpi = 300;
  bool unreadable = false;  // reported by unreadable_pages once page_words ran
  int rotation = 0;
  double unread_ink = 0;           // what page_unread_ink answers
  std::vector<std::string> links;  // link URIs, percent-decoded
};

class FakeDoc : public PdfDoc {
 public:
  explicit FakeDoc(std::vector<FakePage> pages) : pages_(std::move(pages)) {}

  int renders = 0;
  std::optional<std::string> render_error;  // thrown as std::runtime_error
  bool locked = false;                      // needs_pass
  bool clean_render = true;                 // false: no preview path
  std::vector<std::string> toc;
  std::map<int, std::vector<Box>> staged;
  std::set<int> applied, rasterised;
  std::vector<std::string> dropped_links;
  std::vector<std::string> saves;  // paths written, in order

  bool needs_pass() const override { return locked; }
  int page_count() override { return int(pages_.size()); }
  void save(const std::string& path, const ProgressFn& progress) override {
    std::set<int> raster = applied;
    raster.insert(rasterised.begin(), rasterised.end());
    if (progress && !raster.empty()) {
      progress("seal", 0, int(raster.size()));
      for (int i = 1; i <= int(raster.size()); ++i) progress("seal", i, int(raster.size()));
    }
    std::ofstream(path) << "%PDF-1.7 fake\n";
    saves.push_back(path);
  }
  void close() override {}
  std::set<int> rasterised_pages() override { return rasterised; }
  bool rasterized() override { return !applied.empty() || !rasterised.empty(); }
  int page_rotation(int pno) override { return pages_.at(pno).rotation; }
  std::vector<Rect> staged_boxes(int pno) override {
    std::vector<Rect> out;
    for (const Box& b : staged[pno]) out.push_back(b.rect);
    return out;
  }
  void rasterize_page(int pno, double) override { rasterised.insert(pno); }
  std::optional<platform::RgbImage> render_clean(int pno, double dpi) override {
    if (!clean_render) return std::nullopt;
    PtPair s = native_size(pno);
    return platform::RgbImage(int(s.x * dpi / 72), int(s.y * dpi / 72));
  }
  std::optional<std::array<double, 4>> rect_to_norm(int pno, const Rect& r, double, std::pair<int, int>) override {
    PtPair s = native_size(pno);
    return std::array<double, 4>{r.x0 / s.x, r.y0 / s.y, (r.x1 - r.x0) / s.x, (r.y1 - r.y0) / s.y};
  }
  PtPair page_size(int pno) override { return pages_.at(pno).size; }
  std::vector<WordTuple> page_words(int pno) override {
    if (pages_.at(pno).unreadable) unreadable_.insert(pno);
    return pages_.at(pno).words;
  }
  std::u32string page_raw_text(int pno) override { return pages_.at(pno).raw_text; }
  std::vector<Rect> page_image_boxes(int pno) override { return pages_.at(pno).image_boxes; }
  std::vector<WordTuple> annotation_words(int pno) override { return pages_.at(pno).annotation_words; }
  std::set<int> unreadable_pages() override { return unreadable_; }
  bool page_has_ink(int, double, double) override { return false; }
  double page_unread_ink(int pno, const std::vector<Rect>&, double) override { return pages_.at(pno).unread_ink; }
  std::unique_ptr<RenderedPage> render_page(int pno, double dpi, int angle) override {
    ++renders;
    if (render_error) throw std::runtime_error(*render_error);
    const FakePage& p = pages_.at(pno);
    if (p.picture && angle == 0) return std::make_unique<FakeRender>(*p.picture, p.picture_dpi);
    return std::make_unique<FakeRender>(platform::RgbImage(200, 200), 72);
  }
  void bake_and_scrub() override {}
  std::vector<std::string> page_link_uris(int pno) override { return pages_.at(pno).links; }
  int drop_links(const Carries& carries) override {
    int n = 0;
    for (FakePage& p : pages_) {
      std::vector<std::string> kept;
      for (const std::string& uri : p.links) {
        if (carries(uri)) {
          dropped_links.push_back(uri);
          ++n;
        } else {
          kept.push_back(uri);
        }
      }
      p.links = kept;
    }
    return n;
  }
  std::vector<std::string> toc_titles() override { return toc; }
  int scrub_toc(const Carries& carries) override {
    int n = 0;
    for (const std::string& t : toc) n += carries(t) ? 1 : 0;
    return n;
  }
  void redact_boxes(int pno, const std::vector<Box>& boxes) override {
    staged[pno].insert(staged[pno].end(), boxes.begin(), boxes.end());
  }
  void apply_page(int pno) override { applied.insert(pno); }

 private:
  // The unrotated size: page_size is the displayed one.
  PtPair native_size(int pno) {
    const FakePage& p = pages_.at(pno);
    return p.rotation % 180 ? PtPair{p.size.y, p.size.x} : p.size;
  }

  std::vector<FakePage> pages_;
  std::set<int> unreadable_;
};

// Draws `words` on one line with their left edge at x and ascender line at y,
// a blank of a third of the font size between them, and returns each word's
// ink box in pixels (x0, y0, x1, y1).
inline std::vector<Rect> draw_words(platform::RgbImage& image, const platform::TrueTypeFont& font, double x,
                                    double y, const std::vector<std::string>& words) {
  std::vector<Rect> boxes;
  for (const std::string& w : words) {
    // The ink box, measured on a scratch picture.
    const int pad = int(font.pixel_size());
    platform::RgbImage scratch(int(font.pixel_size() * (w.size() + 2)), pad * 3);
    platform::draw_text(scratch, pad, pad, w, font, {0, 0, 0});
    int x0 = scratch.width, y0 = scratch.height, x1 = -1, y1 = -1;
    for (int py = 0; py < scratch.height; ++py) {
      for (int px = 0; px < scratch.width; ++px) {
        if (scratch.at(px, py)[0] < 128) {
          x0 = std::min(x0, px);
          y0 = std::min(y0, py);
          x1 = std::max(x1, px + 1);
          y1 = std::max(y1, py + 1);
        }
      }
    }
    platform::draw_text(image, x, y, w, font, {0, 0, 0});
    boxes.push_back({x + x0 - pad, y + y0 - pad, x + x1 - pad, y + y1 - pad});
    x += (x1 - pad) + font.pixel_size() / 3;
  }
  return boxes;
}

}  // namespace engine::pdf::testing
