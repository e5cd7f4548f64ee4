/*
 * Takes an upload through one handler: read the form, work out its kind, reserve run budget, then
 * branch to a reader for text, .docx or PDF. The branches answer with the same set of keys, so a
 * client needs no separate shape per kind. Refusals leave as HttpError from whichever step finds
 * them. PDF work runs under the PDFium lock on a file in a scratch directory, and scope guards do
 * the clean-up on success and failure alike.
 */
#include "sidecar/ingest_routes.h"

#include <map>
#include <memory>
#include <mutex>

#include "engine/docx/docx_redact.h"
#include "engine/errors.h"
#include "engine/matcher.h"
#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_preview.h"
#include "engine/pdf/pdf_text.h"
#include "platform/unicode.h"
#include "sidecar/file_driver.h"
#include "sidecar/workdir.h"

namespace sidecar {
namespace {

constexpr std::string_view kLockedIngestMsg = "PDF is password-protected \u2014 decrypt it first";

struct ForgetDocument {
  ~ForgetDocument() { engine::forget_document(); }
};

// The answer for a text or .docx: no OCR plan, no pages, no picture.
Json first_read(const std::u32string& text, std::string_view kind) {
  // `chars` counts code points, while `text` is sent as UTF-8: "é" as one code point is 1 char but
  // 2 bytes.
  return Json{{"text", platform::to_utf8(text)},
              {"kind", kind},
              {"chars", text.size()},
              {"ocr_plan", ""},
              {"notice", ""},
              {"pages", 0},
              {"page", nullptr},
              {"page_w", 0},
              {"page_h", 0}};
}

// Keyed by the OCR plan. ingest_pdf looks plans up with at(), so a plan missing here throws
// instead of giving an empty notice.
const std::map<std::string, std::string>& notices() {
  static const std::map<std::string, std::string> n = {
      {"force", "this PDF's text layer is unreadable \u2014 it will be rebuilt with on-device OCR when you Protect"},
      {"skip", "scanned pages will be read with on-device OCR when you Protect"},
      {"", ""}};
  return n;
}

// The instant first read of a PDF: its text (none when the layer is
// unreadable), the OCR notice, the page count and a picture of page 1. Never
// runs OCR or the model. The upload lives in a scratch directory only while
// the library reads it.
Json ingest_pdf(std::string_view data) {
  // Declared before the lock and the document, so it is destroyed after them: the directory goes
  // only once the document is gone and the lock released.
  struct Scratch {
    std::string path = detail::new_workdir();
    ~Scratch() { detail::remove_workdir(path); }
  } scratch;
  const std::string path = detail::write_upload(scratch.path, "ingest.pdf", data);

  // Taken after the upload is written, so disk writing holds up no other PDFium user. `doc` is
  // declared later and therefore destroyed while the lock is still held.
  std::lock_guard<std::recursive_mutex> lock(engine::pdf::PDFIUM_LOCK);
  std::unique_ptr<engine::pdf::PdfDoc> doc;
  try {
    doc = engine::pdf::open_pdf(path);
  } catch (const engine::InvalidInput& e) {
    throw HttpError(422, e.what());
  } catch (const std::runtime_error&) {
    throw HttpError(422, std::string(NOT_PDF_MSG));
  }
  if (doc->needs_pass()) throw HttpError(422, std::string(kLockedIngestMsg));
  try {
    // The plan is chosen before the baking below changes the document.
    const std::string plan = engine::pdf::ocr_mode(*doc);
    // Form values become page content first: the picture draws no widgets.
    doc->bake_and_scrub();
    const std::u32string text = plan == "force" ? std::u32string() : engine::pdf::extract_pdf_text(*doc).text;
    const int pages = doc->page_count();
    // May be empty; the answer then carries a null page and zero sizes, and the text is still
    // returned.
    const std::optional<engine::pdf::FirstPageImage> picture = engine::pdf::first_page_image(*doc);
    doc->close();
    return Json{{"text", platform::to_utf8(text)},
                {"kind", "pdf"},
                {"chars", text.size()},
                {"ocr_plan", plan},
                {"notice", notices().at(plan)},
                {"pages", pages},
                {"page", picture ? Json(jpeg_data_uri(picture->img)) : Json(nullptr)},
                {"page_w", picture ? picture->w : 0},
                {"page_h", picture ? picture->h : 0}};
  } catch (const engine::InvalidInput& e) {
    throw HttpError(422, e.what());
  }
}

}  // namespace

void add_ingest_routes(Service& svc) {
  svc.http.Post("/ingest", [&svc](const Request& req, Response& res,
                              const ContentReader& reader) {
    // Declared first, so it runs last, after the form and the reservation are gone, also when a
    // refusal is thrown.
    ForgetDocument forget;
    UploadForm form = read_upload(req, reader);
    const std::string kind = file_kind(form.file_name);
    // A named local, so the reservation lasts through the decoding or parsing below.
    const RunBudget::Reservation run = svc.budget.reserve(run_estimate(kind, form.data));
    if (kind == "text") {
      send_json(res, first_read(decode_text(form.data), "text"));
      return;
    }
    if (kind == "docx") {
      std::u32string text;
      try {
        text = engine::docx_text(form.data);
      } catch (const engine::InvalidInput& e) {
        throw HttpError(422, std::string("could not read this .docx file: ") + e.what());
      } catch (...) {
        throw HttpError(422, "could not read this .docx file");
      }
      // Stands outside the try: an exception thrown here would otherwise be replaced by the
      // general message of catch (...).
      check_text_chars(text.size());
      send_json(res, first_read(text, "docx"));
      return;
    }
    if (kind == "pdf") {
      send_json(res, ingest_pdf(form.data));
      return;
    }
    throw HttpError(422, std::string(UNSUPPORTED_MSG));
  });
}

}  // namespace sidecar
