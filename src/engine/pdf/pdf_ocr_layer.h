#pragma once
// Searchable text layer for rasterised pages. A page that the PDF backend
// rasterises has its boxes burned into the pixels and no text layer; this unit
// has the tesseract program read the redacted image once more and write a
// one-page PDF of the image plus an invisible text layer, so the copy stays
// selectable and searchable for everything except the redacted values, which
// are gone from the pixels. An optional convenience: every tesseract problem
// ends in one "WARN: " line on stderr and an absent result, never a throw.
//
// Thread-safety: image_to_searchable_pdf may run on any thread; the child
// process receives only PNG bytes. Called by the save path one page at a time.
#include <optional>
#include <string>

#include "platform/image.h"

namespace engine::pdf {

// Seconds any single tesseract run may take (PII_TESS_TIMEOUT_S, default 120),
// here and in the pixel gate and recovery. Read once, on first use.
int TESS_TIMEOUT_S();

// `image` is the redacted page raster and `dpi` the (possibly fractional)
// resolution it was rendered at. Returns the bytes of a one-page PDF of the
// image with an invisible OCR text layer, or nullopt when tesseract is missing,
// fails, times out or writes no PDF.
std::optional<std::string> image_to_searchable_pdf(const platform::RgbImage& image, double dpi);

namespace detail {

// The integer value of an environment variable; unset or empty gives `def`,
// and so does a value that is not a whole number, after the warning
// "WARN: {name} is not a whole number of seconds — using {def}".
int env_int(const char* name, int def);

}  // namespace detail
}  // namespace engine::pdf
