// bench-ocr-checker: how often the reader (the on-device OCR that produces a
// scanned page's words) and the checker (tesseract as a program, which
// recovery and the pixel gate run over the copy) miss the same value, on
// scanned pages whose line "Account holder <name>" is clean, faint, broken by
// toner drop-out, small, skewed or noisy. A value both miss is a leak no check can catch; the
// checker earns its keep where the two disagree.
//
// Each sample is a 300 dpi scan (JPEG in a PDF, as a scanner writes it) with
// three clear lines and the target line; the reader reads it as the pipeline
// does (vision_ocr::page_words), each checker renders it at its resolution
// and reads it with its arguments. A value counts as read when normalised
// matching finds it in the page text assembled from the words. A miss of the
// reader is covered when the page has a doubtful line or unread ink (the
// pipeline boxes those whatever the reading); "leak" counts the misses that
// nothing covers and the checker misses too.
//
// Usage: bench-ocr-checker [SAMPLES]   (default 12 per kind)
// Output, per kind and overall: 'name: value %' lines.
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_pdf_docs.h"
#include "engine/matcher.h"
#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_gate.h"
#include "engine/pdf/pdf_ocr_layer.h"
#include "engine/pdf/pdf_text.h"
#include "engine/pdf/unread_ink.h"
#include "engine/pdf/vision_ocr.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;
using namespace engine::pdf;

namespace {

std::mt19937 rng(20261218);

const char* kFirst[] = {"Mira", "Jasper", "Odile", "Tamsin", "Rafferty", "Ines", "Bartholomew", "Yuki", "Cosima", "Dorian"};
const char* kLast[] = {"Tollan", "Pellegrino", "Achterberg", "Quennell", "Vasquez", "Oyelaran", "Lindqvist", "Marchetti",
                       "Hollings", "Brannigan"};

struct Checker {
  const char* name;
  double dpi;
  std::vector<std::string> args;  // before the "tsv" config
};

// The reading of the checker before and after it was made to differ from the
// reader (recovery's settings, detail::RECOVER_TSV_ARGS).
std::vector<Checker> checkers() {
  std::vector<std::string> now = detail::RECOVER_TSV_ARGS;
  now.pop_back();  // "tsv"
  return {{"same_as_reader", 300, {"stdin", "stdout"}}, {"checker", RECOVER_DPI, now}};
}

enum Kind { Clean, Faint, Broken, Small, Skewed, Noisy };
const char* kKindNames[] = {"clean", "faint", "broken", "small", "skewed", "noisy"};

// The target line drawn alone, to be pasted (sheared for a skew).
platform::RgbImage line_image(const std::string& text, double px, platform::Rgb ink) {
  const platform::TrueTypeFont font = platform::TrueTypeFont::fallback(px);
  platform::RgbImage img(2300, int(px * 1.8));
  platform::draw_text(img, 10, px * 0.3, text, font, ink);
  return img;
}

void paste(platform::RgbImage& page, const platform::RgbImage& part, int x0, int y0, double shear) {
  for (int y = 0; y < part.height; ++y)
    for (int x = 0; x < part.width; ++x) {
      const std::uint8_t* c = part.at(x, y);
      if (c[0] == 255 && c[1] == 255 && c[2] == 255) continue;
      const int px = x0 + x, py = y0 + y + int(std::lround(x * shear));
      if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
      std::copy_n(c, 3, page.at(px, py));
    }
}

platform::RgbImage scan(Kind kind, const std::string& name) {
  platform::RgbImage page(2550, 1100);
  const platform::TrueTypeFont body = platform::TrueTypeFont::fallback(46);  // 11 pt at 300 dpi
  platform::draw_text(page, 150, 120, "Statement of account for the period ended 30 June", body, {0, 0, 0});
  platform::draw_text(page, 150, 260, "Reference 4417 2208 9913 issued by the trustee", body, {0, 0, 0});
  platform::draw_text(page, 150, 820, "Please retain this notice for your records", body, {0, 0, 0});
  const std::string target = "Account holder " + name;
  switch (kind) {
    case Clean: paste(page, line_image(target, 46, {0, 0, 0}), 140, 480, 0); break;
    case Faint: {
      const std::uint8_t level = std::uint8_t(140 + rng() % 60);  // 45 % to 20 % grey
      paste(page, line_image(target, 46, {level, level, level}), 140, 480, 0);
      break;
    }
    case Broken: {  // 60 % grey with toner drop-out: 45 % of its ink missing
      platform::RgbImage img = line_image(target, 32, {100, 100, 100});
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
          std::uint8_t* p = img.at(x, y);
          if (p[0] < 250 && rng() % 100 < 45) p[0] = p[1] = p[2] = 255;
        }
      paste(page, img, 140, 480, 0);
      break;
    }
    case Small: paste(page, line_image(target, 20 + rng() % 6, {0, 0, 0}), 140, 480, 0); break;  // 5 to 6 pt
    case Skewed: paste(page, line_image(target, 46, {0, 0, 0}), 140, 420, (rng() % 2 ? 1 : -1) * std::tan((2 + rng() % 3) * M_PI / 180)); break;
    case Noisy: {
      paste(page, line_image(target, 40, {40, 40, 40}), 140, 480, 0);
      std::uniform_int_distribution<int> xs(0, page.width - 1), ys(0, page.height - 1);
      for (int i = 0; i < page.width * page.height / 25; ++i) {
        const std::uint8_t v = rng() % 2 ? 0 : 255;
        std::uint8_t* p = page.at(xs(rng), ys(rng));
        p[0] = p[1] = p[2] = v;
      }
      break;
    }
  }
  return page;
}

bool reads(const std::vector<WordTuple>& words, const std::string& value) {
  const AssembledPage page = assemble_page(words, BAND_OCR);
  return !engine::find_spans(engine::normalize(page.text), platform::to_u32(value)).empty();
}

struct Tally {
  int n = 0, reader_miss = 0;
  int unguarded = 0;  // the reader missed, and flagged no doubt and left no ink unread there
  std::vector<int> checker_miss, both_miss, leak;  // leak: unguarded and the checker missed too
};

void print(const std::string& prefix, const Tally& t, const std::vector<Checker>& cs) {
  const auto pct = [&](int k) { return t.n ? 100.0 * k / t.n : 0.0; };
  std::printf("%s reader_miss: %.1f %%\n", prefix.c_str(), pct(t.reader_miss));
  std::printf("%s reader_miss_uncovered: %.1f %%\n", prefix.c_str(), pct(t.unguarded));
  for (std::size_t c = 0; c < cs.size(); ++c) {
    std::printf("%s %s_miss: %.1f %%\n", prefix.c_str(), cs[c].name, pct(t.checker_miss[c]));
    std::printf("%s %s_both_miss: %.1f %%\n", prefix.c_str(), cs[c].name, pct(t.both_miss[c]));
    std::printf("%s %s_leak: %.1f %%\n", prefix.c_str(), cs[c].name, pct(t.leak[c]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 12;
  try {
    const bench::TempDir tmp("bench_ocr_checker_");
    const std::vector<Checker> cs = checkers();
    Tally all;
    all.checker_miss.assign(cs.size(), 0);
    all.both_miss.assign(cs.size(), 0);
    all.leak.assign(cs.size(), 0);
    for (int k = Clean; k <= Noisy; ++k) {
      Tally t;
      t.checker_miss.assign(cs.size(), 0);
      t.both_miss.assign(cs.size(), 0);
      t.leak.assign(cs.size(), 0);
      for (int i = 0; i < samples; ++i) {
        const std::string name = std::string(kFirst[rng() % 10]) + " " + kLast[rng() % 10];
        const fs::path pdf = tmp.path() / "s.pdf";
        std::ofstream(pdf, std::ios::binary) << platform::image_pdf(scan(Kind(k), name), 300);
        std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
        std::unique_ptr<PdfDoc> doc = open_pdf(pdf.string());
        const std::vector<WordTuple> words = vision_ocr::page_words(*doc, 0);
        const bool reader = reads(words, name);
        // What the pipeline covers whatever was read: doubtful lines and unread ink.
        bool covered = false;
        std::vector<Rect> rects;
        for (const WordTuple& w : words) {
          covered = covered || w.doubtful;
          rects.push_back({w.x0, w.y0, w.x1, w.y1});
        }
        covered = covered || !page_unread_regions(*doc, 0, rects).empty();
        ++t.n;
        t.reader_miss += !reader;
        t.unguarded += !reader && !covered;
        for (std::size_t c = 0; c < cs.size(); ++c) {
          std::unique_ptr<RenderedPage> rp = doc->render_page(0, cs[c].dpi);
          std::vector<std::string> args = cs[c].args;
          args.push_back("tsv");
          const platform::ProcessResult r = detail::run_tesseract(args, rp->png());
          const bool checker = r.exit_code == 0 && reads(detail::tsv_words(*rp, r.out), name);
          t.checker_miss[c] += !checker;
          t.both_miss[c] += !checker && !reader;
          t.leak[c] += !checker && !reader && !covered;
        }
      }
      print(kKindNames[k], t, cs);
      all.n += t.n;
      all.reader_miss += t.reader_miss;
      all.unguarded += t.unguarded;
      for (std::size_t c = 0; c < cs.size(); ++c) {
        all.checker_miss[c] += t.checker_miss[c];
        all.both_miss[c] += t.both_miss[c];
        all.leak[c] += t.leak[c];
      }
      std::fflush(stdout);
    }
    print("all", all, cs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-ocr-checker: %s\n", e.what());
    return 1;
  }
  return 0;
}
