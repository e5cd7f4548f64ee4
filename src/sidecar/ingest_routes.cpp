#include "sidecar/ingest_routes.h"

#include "engine/docx/docx_redact.h"
#include "engine/matcher.h"
#include "platform/unicode.h"
#include "sidecar/file_driver.h"

namespace sidecar {
namespace {

struct ForgetDocument {
  ~ForgetDocument() { engine::forget_document(); }
};

// The answer for a text or .docx: no OCR plan, no pages, no picture.
Json first_read(const std::u32string& text, std::string_view kind) {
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

}  // namespace

void add_ingest_routes(Service& svc) {
  svc.http.Post("/ingest", [](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    ForgetDocument forget;
    UploadForm form = read_upload(req, reader);
    const std::string kind = file_kind(form.file_name);
    if (kind == "text") {
      send_json(res, first_read(decode_text(form.data), "text"));
      return;
    }
    if (kind == "docx") {
      std::u32string text;
      try {
        text = engine::docx_text(form.data);
      } catch (...) {
        throw HttpError(422, "could not read this .docx file");
      }
      send_json(res, first_read(text, "docx"));
      return;
    }
    if (kind == "pdf") {
      // PDF half: the PDF pipeline plugs in here (scratch directory, open under
      // PDFIUM_LOCK, password refusal, ocr_mode, bake_and_scrub, text unless
      // the plan is "force", page count and first_page_image), run on the
      // worker pool.
      throw HttpError(422, std::string(PDF_PENDING_MSG));
    }
    throw HttpError(422, std::string(UNSUPPORTED_MSG));
  });
}

}  // namespace sidecar
