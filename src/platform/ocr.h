#pragma once
// The on-device text recogniser: the tesseract library, in process, with its
// LSTM engine, no dictionary correction, and the language data installed with
// it. It reads PNG bytes and answers line by line, the way a text-observation
// API does: each line's text, the line's box, and the box of any range of the
// line's characters. Boxes are normalised rectangles of the image (0..1) with
// a bottom-left origin.
//
// Thread-safety: every function may be called from any thread. Recognisers are
// pooled per language set; each one serves one call at a time, and a call takes
// an idle one or starts a new one (about 150 ms), so warm() on a background
// thread leaves a started recogniser for the first real page.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ocr {

// A recognition that could not run: the language data did not load, the
// image could not be decoded, or the recogniser failed.
class OcrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// (x, y, w, h) in 0..1 of the image, origin at the bottom-left.
struct NormRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const NormRect&) const = default;
};

// One recognised line. Indices into `text` count code points.
struct TextLine {
  // A recognised word: [start, start + length) of `text` and its box.
  struct Piece {
    std::size_t start = 0;
    std::size_t length = 0;
    NormRect box;
    float confidence = 0;  // the recogniser's, 0..100
  };

  std::u32string text;  // the words, joined by single blanks
  NormRect box;         // the whole line
  std::vector<Piece> pieces;
  // The reading may be wrong: the line scored low, holds no word read with
  // confidence, or runs down the image on a page that reads sideways. It is
  // still returned (faint print is text too); callers count only lines that
  // are not doubtful when they choose an orientation, and cover a doubtful
  // line whole rather than trust its words.
  bool doubtful = false;

  // The box of the characters [start, start + length): the union of the boxes
  // of the words the range touches; nullopt when it touches none (a range of
  // blanks, or one past the end).
  std::optional<NormRect> box_for_range(std::size_t start, std::size_t length) const;
};

// Recognition language codes ("en-US", "en", "fr-FR", "zh-Hans", or a
// tesseract name such as "eng") as tesseract's language string: "eng",
// "eng+fra". Codes are mapped in order, duplicates dropped. Throws
// std::invalid_argument for an empty list or a code it does not know.
std::string tesseract_languages(const std::vector<std::string>& codes);

// Every line read from `png`, in reading order, doubtful ones included.
// Throws OcrError.
std::vector<TextLine> recognize(std::string_view png, const std::vector<std::string>& codes);

// True when a recogniser for these languages can be started (the library
// loads its language data). Never throws; the answer is remembered.
bool available(const std::vector<std::string>& codes);

// Pays the recogniser's start-up cost by reading a tiny synthetic image
// ("warm up", drawn in the built-in font). True when it answered; false when
// unavailable or anything failed. Never throws; touches no user data.
bool warm(const std::vector<std::string>& codes);

}  // namespace platform::ocr
