#pragma once
// The file driver: one uploaded document in, one redacted copy of the same
// format out. The synchronous route (POST /redact_file) and the background
// jobs run the same driver; they differ only in where the copy goes (a save
// folder, or the job's private staging folder) and in whether a missing model
// is waited for (jobs) or refused at once (the synchronous route).
//
//   UploadForm form = read_upload(req, reader, [](const UploadForm& f) { form_mode(f); });
//   FileRequest fr{form.data, detail::safe_name(form.file_name), form_mode(form),
//                  parse_items_form(form.field("items")), false,
//                  parse_skip_form(form.field("skip_types"))};
//   Json result = do_redact_file(svc, fr, Destination::job(id), progress);
//
// The upload reading, the text decoding and the kind decision are shared with
// the ingest route; the page-picture functions with the job routes.
//
// Failures are thrown, never answered here: HttpError for every refusal with
// its status and detail (422, 413), ModelNotReady (503) when the model is
// needed and not ready, engine::JobCancelled from the stage
// callback passes through untouched, anything else is an unexpected failure
// for the caller's boundary. No message thrown here carries a path or a file
// name.
//
// Thread-safety: every function may run on several threads at once; a run
// keeps no state beyond its own call.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pdf/pdf_preview.h"
#include "sidecar/http.h"
#include "sidecar/redact_text.h"

namespace sidecar {

struct Service;
class ModelState;
class RunBudget;

inline constexpr std::string_view UNSUPPORTED_MSG =
    "Quorvane can read PDF, Word (.docx), Markdown and plain-text files. Images aren't supported yet "
    "\u2014 if this is a scan or photo, save it as a PDF first and drop that in.";
inline constexpr std::string_view LOCKED_PDF_MSG =
    "This PDF is password-protected. Remove the password first (open it in Preview, then File "
    "\u2192 Export\u2026) and try again.";
// What a PDF upload is told when the PDF library cannot load it at all.
inline constexpr std::string_view NOT_PDF_MSG = "this file could not be opened as a PDF";
// The prefix of every refusal of a PDF run.
inline constexpr std::string_view kPdfFailedPrefix = "PDF redaction failed: ";
// The pipeline's output file in the run's scratch directory.
inline constexpr std::string_view kPdfOutName = "out.pdf";
inline constexpr std::string_view NOT_TEXT_MSG =
    "This doesn't look like a text file. Quorvane can read PDF, Word (.docx), Markdown and plain text.";

// The smallest step by which an upload's buffer grows; the limit itself is
// checked at every piece the connection delivers.
inline constexpr std::size_t kUploadPiece = 1048576;

// ---------------------------------------------------------------- stage ticks

// The stage callback of a run: progress(stage, detail, phase, done, total).
// A coarse tick names a stage ("warmup", "ocr", "detect", "redact", "save")
// and a detail text, with the numeric parts absent; a numeric tick carries an
// empty detail and phase/done/total. A job's callback throws
// engine::JobCancelled once the job is cancelled; the driver lets it pass. The
// synchronous route passes one that does nothing.
using StageFn = std::function<void(std::string_view stage, std::string_view detail,
                                   std::optional<std::string_view> phase, std::optional<int> done,
                                   std::optional<int> total)>;

// Stage detail texts.
inline constexpr std::string_view kDetectDetail = "finding personal details (on-device model)";
inline constexpr std::string_view kSaveTextDetail = "finishing the safe copy";
inline constexpr std::string_view kReadDocxDetail = "reading the document";
inline constexpr std::string_view kSaveDocxDetail = "finishing the redacted document";
inline constexpr std::string_view kReadPixelsDetail = "reading the page pixels (on-device OCR)";
inline constexpr std::string_view kOpenPdfDetail = "opening the PDF";
inline constexpr std::string_view kSavePdfDetail = "finishing the redacted PDF";

// ------------------------------------------------------------------- uploads

// "pdf", "docx", "text" or "" (unsupported), from the name alone: the part
// after the last "/", case-insensitively, by its ending (".pdf", ".docx",
// ".md", ".txt"). A name that is only an extension has that extension's kind.
std::string file_kind(std::string_view name);

// The upload limit for a file of this name: MAX_UPLOAD for a PDF name,
// MAX_TEXT_UPLOAD for any other.
long long upload_limit(std::string_view name);

// "This file is over <MiB> MB — larger than Quorvane can handle right now."
std::string over_limit_message(long long limit);

// A multipart form as the upload routes read it: the `file` part's name and
// bytes, and every other (non-file) field's text.
struct UploadForm {
  bool has_file = false;
  std::string file_name;  // as sent; not yet made safe
  std::string data;
  std::map<std::string, std::string> fields;

  // The field's text, "" when absent.
  std::string field(const std::string& name) const;
  bool has_field(const std::string& name) const { return fields.count(name) != 0; }
};

// Called with the fields received so far, once: when the `file` part begins,
// or at the end of a form without one. A route refuses a bad field there
// (an unknown mode) before the upload is read; a field sent after the file
// is checked by the route once the form is read.
using FieldCheck = std::function<void(const UploadForm&)>;

// Reads the multipart form of `req` as it arrives, in pieces. The `file`
// part's bytes are limited by its name (upload_limit): as soon as the total
// passes the limit, reading stops and HttpError 413 (over_limit_message) is
// thrown; the rest of the body is never read (the service closes every
// connection after its answer). A file of exactly the limit is accepted.
// Every other field is limited to MAX_TEXT_UPLOAD the same way; further file
// parts are skipped without being kept. Throws HttpError 422 with a field
// error when the body is not a multipart form or has no `file` part, 400 for
// a form that breaks off.
UploadForm read_upload(const Request& req, const ContentReader& reader,
                       const FieldCheck& check = {});

// Throws HttpError 422 "unknown mode '<mode>'" unless mode is "tag" or "pseudo".
void check_mode(std::string_view mode);

// The mode field of a form: "tag" when absent or empty; checked (check_mode).
// Like every form field, an empty value counts as absent.
std::string form_mode(const UploadForm& form);

// A text file's bytes as text: 422 NOT_TEXT_MSG when a NUL byte occurs in the
// first 4096 bytes; else UTF-8 (a leading byte-order mark removed), else
// Windows-1252, else Latin-1.
std::u32string decode_text(std::string_view data);

// The `items` form field: nullopt (fresh detection) when empty; else the
// parsed list. 422 "items is not valid JSON" / "items must be a list of
// {text, type}".
std::optional<Json> parse_items_form(std::string_view text);

// The `skip_types` form field: empty when the text is; else 422 "skip_types
// is not valid JSON", then the checks of parse_skip.
std::set<std::string> parse_skip_form(std::string_view text);

// A form boolean field: `fallback` when absent or empty; else parse_form_bool.
bool form_bool(const UploadForm& form, const std::string& name, bool fallback = false);

// ------------------------------------------------------------------- the run

// Where a run's copy goes: at most one of the two is set. With neither, the
// run writes no copy at all (a review listing, or text handed back in memory)
// and, like the synchronous route, never waits for the model.
struct Destination {
  std::string out_dir;   // synchronous route: a folder to write into
  std::string stage_id;  // job: the job id; the copy goes to its staging folder

  static Destination folder(std::string dir) { return {std::move(dir), {}}; }
  static Destination job(std::string id) { return {{}, std::move(id)}; }
  static Destination none() { return {}; }
  bool is_job() const { return !stage_id.empty(); }
  bool writes() const { return is_job() || !out_dir.empty(); }
};

// What a run uses of the service: the model, the memory budget that document
// runs share, and the root of the jobs' staging folders. The service passes
// its own; the command line (cli.h) makes its own without any HTTP part.
struct RunContext {
  ModelState& model;
  RunBudget& budget;
  std::string staged_dir;
};

// One document to redact.
struct FileRequest {
  std::string data;                // the upload's bytes
  std::string name;                // its safe file name (detail::safe_name)
  std::string mode = "tag";        // "tag" or "pseudo", already checked
  std::optional<Json> items;       // nullopt: fresh detection; else the review's list
  bool deep_gate = false;          // asks the PDF pipeline for its pixel gate
  std::set<std::string> skip;      // upper-cased types to leave visible (fresh detection)
  ItemsAmend amend;                // the caller's own changes to the items to redact; none when empty
};

// Redacts one document and writes its copy exactly once, at the very end, and
// only when its gate passed. Returns the result object, keys in this order
// (those that apply): kind, redacted, values, dropped, items, blind_pages,
// gate, kept_by_setting, staged + file_name (job, when a copy was staged) or
// saved_path (synchronous route, when a copy was written), pages (PDF page
// pictures, `img` held as raw JPEG bytes: see page_preview), pairs + types
// ("pseudo" mode).
//
// A PDF is written into a private scratch directory (shredded on every way
// out), probed under PDFIUM_LOCK (LOCKED_PDF_MSG for a password-protected
// file) and redacted by run_pdf, whose log lines and page ticks become stage
// ticks; its copy is moved into place and its page pictures attached.
//
// Throws HttpError: 422 NOT_TEXT_MSG, UNSUPPORTED_MSG, LOCKED_PDF_MSG,
// "DOCX redaction failed: <message>", "PDF redaction failed: <message>"
// (NOT_PDF_MSG for a file the PDF library cannot load), the internal-error
// payload when the PDF pixel gate cannot verify, the leak-gate refusal object
// {"error": "leak gate failed — output withheld", "leaks": [...]}; ModelNotReady
// when the model is needed and not ready (the synchronous route) or failed to
// load (a job, after waiting). engine::JobCancelled from `progress` passes through.
// The caller calls engine::forget_document() on its way out.
Json do_redact_file(const RunContext& ctx, const FileRequest& request, const Destination& dest,
                    const StageFn& progress);
// The same run with the service's model, budget and staging root.
Json do_redact_file(Service& svc, const FileRequest& request, const Destination& dest,
                    const StageFn& progress);

// --------------------------------------------------------------- page pictures

// The PDF pipeline's review preview as result records {img, w, h, marks,
// words}: img a JSON binary value holding the raw JPEG bytes, each mark
// {x, y, w, h, value, type} (value and type null for a box that came from no
// span), each word {x, y, w, h, t}. Null when the list is absent or empty.
Json page_preview(const std::optional<std::vector<engine::pdf::PreviewPage>>& pages);

// "data:image/jpeg;base64," + the standard Base64 of `jpeg`.
std::string jpeg_data_uri(std::string_view jpeg);

// `result` with every page's img (raw bytes) replaced by its data URI; a
// result without pages comes back unchanged. Call it on every result handed
// to the application.
Json encode_pages(const Json& result);

// The total byte length of the raw page pictures a result holds (0 for none).
long long pages_bytes(const Json& result);

namespace detail {

// Writes an upload as a new owner-only (0600) file `name` in the scratch
// directory `dir`; its path. Throws std::system_error.
std::string write_upload(const std::string& dir, const std::string& name, std::string_view data);

// Stem + " (" + label + ")" + extension: the text file's own extension,
// ".docx" or ".pdf" by kind; "document" as the stem of a name that is only an
// extension. Label "safe copy" in "pseudo" mode, else "redacted".
std::string deliverable_name(const std::string& name, const std::string& kind,
                             const std::string& mode);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace detail
}  // namespace sidecar
