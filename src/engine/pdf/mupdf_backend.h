#pragma once
// The development-only parity backend: the PdfDoc seam over MuPDF.
//
// It reads every PDF a second, independent way so that the shipped PDFium
// backend can be compared with it document by document (tools/pdf_parity.cpp).
// It is built only with -DSIDECAR_MUPDF=ON and never linked into the service:
// a program that wants it calls enable_mupdf_backend() once, after which
// open_pdf() answers PII_PDF_BACKEND=mupdf with it.
//
// Differences from the PDFium backend: redaction is eager and in place
// (apply_page removes covered glyphs and sets covered image pixels at once),
// words come in MuPDF's own order with row_y = the word's bottom, there is no
// preview path and no pixel ceiling on renders. Its redaction space is the
// page's unrotated space, top-left origin at the crop area's top-left.
//
// Thread-safety: each document owns its own MuPDF context; one document is
// used by one thread at a time. Two documents may be used from two threads.
// MuPDF's errors surface as std::runtime_error carrying MuPDF's message;
// save() also refuses, that way, a document whose objects nest deeper than
// MuPDF's recursive save can walk without overflowing the stack.
#include <memory>
#include <string>

#include "engine/pdf/pdf_backend.h"

namespace engine::pdf {

// Opens `path` with MuPDF. A password-protected file is no error: its
// document's needs_pass() is true.
std::unique_ptr<PdfDoc> open_mupdf(const std::string& path);

// Lets open_pdf() select this backend by PII_PDF_BACKEND=mupdf.
void enable_mupdf_backend();

// The largest resolution not above `dpi` whose render of a w_pt x h_pt page
// stays within the render pixel ceiling (PII_PDF_MAX_RENDER_PX).
int bounded_dpi(double w_pt, double h_pt, double dpi);

}  // namespace engine::pdf
