#pragma once
// Internals shared by the sources of the PDFium backend (reading, rendering,
// disposal). Not for use outside engine/pdf/pdfium_*.cpp: it carries the
// PDFium function table and qpdf.
// qpdf's transitional smart-pointer aliases are not used here.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <string>
#include <vector>

#include "engine/pdf/pdfium_backend.h"
#include "platform/pdfium_api.h"

namespace engine::pdf {

namespace pdfium = platform::pdfium;

struct PdfiumDoc::Lib {
  // The form-fill callbacks must outlive the form handle, which keeps a
  // pointer to them; members are destroyed in reverse order.
  std::unique_ptr<pdfium::FPDF_FORMFILLINFO> form_info;
  pdfium::Document pdf;        // absent for a password-locked file
  pdfium::FormHandle form;     // present when the catalog has /AcroForm
  std::unique_ptr<QPDF> pike;  // absent for a password-locked file
  std::vector<QPDFObjectHandle> qpages;
};

// A PDFium failure while reading or rendering.
class PdfiumError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// Unicode white space (what splits words).
bool is_space(char32_t c);

// The page's /Annots as a list that is safe to walk: empty when absent or
// empty; one null (unreadable) entry when present but not an array; else the
// array's entries, which may be nulls or non-dictionaries.
std::vector<QPDFObjectHandle> annots(QPDFObjectHandle page);
bool is_annot(QPDFObjectHandle a);
// May a page carrying this annotation stay as selectable text? Only a /Link
// without an action, or with a /URI or /GoTo action dictionary and no /Next.
bool keepable_annot(QPDFObjectHandle a);
// Percent-decoded URIs that an action and its /Next chain target (depth <= 32).
std::vector<std::string> action_uris(QPDFObjectHandle act, int depth = 0);
// action_uris of a /Link annotation's /A dictionary; nothing otherwise.
std::vector<std::string> link_uris(QPDFObjectHandle a);

// The most fields (and widgets) a form's field tree may have to be set up.
inline constexpr std::size_t MAX_FORM_FIELDS = 5000;
// Is the /AcroForm's field tree safe to hand to PDFium's form set-up? False
// when a field is reached twice (a repeated kid or a loop), when the tree has
// more than MAX_FORM_FIELDS nodes, or when it cannot be read.
bool form_tree_is_sound(QPDFObjectHandle acroform);

// Reading frames: the four directions in which text can run on a page, as
// anticlockwise quarter turns from left-to-right in redaction space. In frame
// f a rectangle's x runs along its line and y down across lines.
// The frame of a character whose rotation PDFium reports as `angle`.
int frame_of_angle(float angle);
// A redaction-space rectangle in frame f's coordinates (a rotation: distances
// are kept, positions only compare within one frame).
Rect to_frame(const Rect& r, int frame);

// UTF-16 code units (surrogate pairs joined; lone surrogates become U+FFFD).
std::u32string from_utf16(const unsigned short* units, std::size_t n);

// The only keys a page copied through as text keeps, and the only keys each
// of its annotations keeps: every other key is a channel no check reads
// (page actions, thumbnails, associated files, appearance streams, ...).
extern const std::vector<std::string> KEEP_PAGE_KEYS;
extern const std::vector<std::string> KEEP_ANNOT_KEYS;
// Removes from `page` every key outside KEEP_PAGE_KEYS, and from each of its
// annotation dictionaries every key outside KEEP_ANNOT_KEYS.
void scrub_kept_page(QPDFObjectHandle page);

// Forces the first page of a one-page image PDF to w_pt x h_pt points: the
// writers size a page from the resolution they were given, which a clamped
// render has fractional. Content is scaled by one new "cm"; MediaBox becomes
// [0 0 w h] and the other boxes go. Leaves a page within 1e-6 untouched.
void fit_page_extent(QPDF& pdf, double w_pt, double h_pt);

}  // namespace detail
}  // namespace engine::pdf
