#pragma once
// A PdfDoc held in memory for tests of the units above the seam: each page is
// a list of text-layer words, annotation words, a raw text, image boxes and,
// optionally, a picture that render_page serves upright (other angles render
// blank). Calls to render_page are counted; an error can be planted to be
// thrown by render_page.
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
};

class FakeDoc : public PdfDoc {
 public:
  explicit FakeDoc(std::vector<FakePage> pages) : pages_(std::move(pages)) {}

  int renders = 0;
  std::optional<std::string> render_error;  // thrown as std::runtime_error

  bool needs_pass() const override { return false; }
  int page_count() override { return int(pages_.size()); }
  void save(const std::string&, const ProgressFn&) override {}
  void close() override {}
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
  double page_unread_ink(int, const std::vector<Rect>&, double) override { return 0; }
  std::unique_ptr<RenderedPage> render_page(int pno, double dpi, int angle) override {
    ++renders;
    if (render_error) throw std::runtime_error(*render_error);
    const FakePage& p = pages_.at(pno);
    if (p.picture && angle == 0) return std::make_unique<FakeRender>(*p.picture, p.picture_dpi);
    return std::make_unique<FakeRender>(platform::RgbImage(200, 200), 72);
  }
  void bake_and_scrub() override {}
  std::vector<std::string> page_link_uris(int) override { return {}; }
  int drop_links(const Carries&) override { return 0; }
  std::vector<std::string> toc_titles() override { return {}; }
  int scrub_toc(const Carries&) override { return 0; }
  void redact_boxes(int, const std::vector<Box>&) override {}
  void apply_page(int) override {}

 private:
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
