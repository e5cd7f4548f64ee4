#pragma once
// Ink that no reading explains, on a page read from its pixels. OCR may miss a
// faint, small or broken line altogether; its ink then lies outside every
// word box, and unless something covers it the copy shows what no detector,
// box or check ever saw. The pipeline covers every such region (a whole page
// when almost nothing was read, by the blind-page rule; the regions
// themselves otherwise).
//
// Thread-safety: the pixel function is pure; page_unread_regions renders
// through the document and runs on the thread that holds PDFIUM_LOCK.
#include <vector>

#include "engine/pdf/pdf_backend.h"

namespace engine::pdf {

// Resolution of the render the regions are found on.
inline constexpr double UNREAD_INK_DPI = 100;

// The regions (pixel space, boxes of connected ink) of the ink mask of `gray`
// (w * h grey levels, rows from the top) left after clearing `px_rects`, each
// padded as unread_ink_fraction pads them. Ink is joined into one region
// across gaps of up to 4 pixels along a row and 1 pixel between rows (the
// letters of a word, the words of a line at UNREAD_INK_DPI); a region of fewer
// than 12 ink pixels is a speck and a region at most 3 pixels thick and at
// least 40 long is a rule: neither can hold a legible value.
std::vector<Rect> unread_ink_regions(const std::uint8_t* gray, int w, int h, const std::vector<Rect>& px_rects);

// The same for page `pno` of `doc` as displayed, `word_rects` in redaction
// space; the regions come back in redaction space.
std::vector<Rect> page_unread_regions(PdfDoc& doc, int pno, const std::vector<Rect>& word_rects);

}  // namespace engine::pdf
