/*
 * Takes an uploaded file from its multipart form to a redacted copy. read_upload gathers the form
 * under size limits; do_redact_file then reserves a share of the memory budget and picks the text,
 * DOCX or PDF run by the name's extension. The run builds a JSON result whose "gate" entry decides
 * whether emit may publish a copy, and the Destination says whether that goes to a job's staging
 * folder, an output folder or nowhere. Stages are reported through an optional callback. The page
 * helpers near the end carry preview pictures in the result as raw bytes and encode them on
 * request.
 */
#include "sidecar/file_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

#include "engine/docx/docx_redact.h"
#include "engine/errors.h"
#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_redact.h"
#include "engine/pdf/pdf_text.h"
#include "platform/fs.h"
#include "platform/unicode.h"
#include "sidecar/budget.h"
#include "sidecar/config.h"
#include "sidecar/fields.h"
#include "sidecar/redact_text.h"
#include "sidecar/service.h"
#include "sidecar/staging.h"
#include "sidecar/workdir.h"

namespace fs = std::filesystem;

namespace sidecar {
namespace {

// How many leading bytes decode_text searches for a NUL when it decides whether an upload is text
// at all.
constexpr std::size_t kNulWindow = 4096;
constexpr std::string_view kLeakGateError = "leak gate failed \u2014 output withheld";

// Changes A to Z only, so the bytes of a UTF-8 name pass through untouched and the locale plays no
// part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ------------------------------------------------------------- text decoding

// Windows-1252's 0x80-0x9F; 0 marks the five byte values it leaves undefined.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Gives up at the first undefined byte and leaves what it has decoded so far in `out`, so a caller
// that falls back must clear it. Outside 0x80-0x9F the byte value is the code point itself; 0x93
// is looked up at index 19 and gives 0x201C, a curly opening quote.
bool decode_cp1252(std::string_view s, std::u32string& out) {
  out.reserve(s.size());
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c <= 0x9F) {
      if (!kCp1252High[c - 0x80]) return false;
      out.push_back(kCp1252High[c - 0x80]);
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// ------------------------------------------------------------ writing a copy

// The only place a copy is created. Nothing is written unless the result's
// gate passed and the run has a destination. The copy is published complete under its final name, which
// never replaces anything (platform::publish_file): a synchronous run takes
// the next free numbered name instead. `content` writes the copy's bytes, or
// names a finished file to move (a PDF pipeline's output).
void emit(const RunContext& svc, Json& out, const std::string& final_name, const Destination& dest,
          const platform::FileContent& content) {
  // A gate without an "ok" entry counts as failed.
  if (!out["gate"].value("ok", false) || !dest.writes()) return;
  // Of the path that staged_dest returns only the folder is used, because publish_file settles the
  // final name itself through the numbering callback.
  const std::string folder =
      dest.is_job()
          ? fs::path(detail::staged_dest(svc.staged_dir, dest.stage_id, final_name)).parent_path().string()
          : dest.out_dir;
  const std::string path = platform::publish_file(
      folder, [&](int n) { return detail::numbered_name(final_name, n); }, content);
  // The name reported is taken from the path publish_file returned, not from final_name, since
  // numbering may have changed it. A job reports the bare file name, a synchronous run the whole
  // path.
  if (dest.is_job()) {
    out["staged"] = true;
    out["file_name"] = fs::path(path).filename().string();
  } else {
    out["saved_path"] = path;
  }
}

// write may take fewer bytes than it was given, so the loop carries on from the offset reached. An
// interrupted call (EINTR) wrote nothing and is simply repeated.
void write_fd(int fd, std::string_view bytes) {
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write");
    off += static_cast<std::size_t>(n);
  }
}

// The writer refers to `bytes` instead of copying it, so the string must stay alive until emit has
// returned; do not pass a temporary that ends earlier.
platform::FileContent bytes_writer(const std::string& bytes) {
  return platform::FileContent{.write = [&bytes](int fd) { write_fd(fd, bytes); }};
}

using Pairs = std::optional<std::vector<std::pair<std::string, std::string>>>;

// Pseudo mode: the maps fake -> real value and fake -> type.
void add_pairs(Json& out, const Pairs& pairs, const Pairs& types) {
  // Without pairs neither key is added to the result. With pairs but no types, "types" is still
  // present as an empty object.
  if (!pairs) return;
  Json p = Json::object(), t = Json::object();
  for (const auto& [fake, real] : *pairs) p[fake] = real;
  if (types)
    for (const auto& [fake, type] : *types) t[fake] = type;
  out["pairs"] = std::move(p);
  out["types"] = std::move(t);
}

// -------------------------------------------------------------- stage ticks

void tick(const StageFn& progress, std::string_view stage, std::string_view detail) {
  if (progress) progress(stage, detail, std::nullopt, std::nullopt, std::nullopt);
}

// Numeric ticks of the engine, reported under `stage` with an empty detail.
engine::ProgressFn numeric(const StageFn& progress, std::string stage) {
  // With no listener the engine gets an empty function and has nothing to call. Otherwise the
  // lambda owns the stage name but only refers to `progress`, so it must not outlive the run that
  // made it.
  if (!progress) return {};
  return [&progress, stage = std::move(stage)](std::string_view phase, int done, int total) {
    progress(stage, "", phase, done, total);
  };
}

// A job waits for the model (ticking "warmup"); the synchronous route (and a
// run without a destination) never waits, so it refuses at once unless the
// model is ready.
void await_model(const RunContext& svc, const Destination& dest, const StageFn& progress) {
  if (dest.is_job()) {
    svc.model.wait_for_model([&](std::string_view stage, std::string_view detail) { tick(progress, stage, detail); });
    return;
  }
  svc.model.require_ready();
}

// --------------------------------------------------------------- the kinds

Json amended(const FileRequest& rq, Json items) { return rq.amend ? rq.amend(std::move(items)) : items; }

// Decoding comes first, so a file that is not text or is over the text budget is refused before
// anything waits for the model. With items supplied by the caller the model is not waited for at
// all.
Json redact_text_file(const RunContext& svc, const FileRequest& rq, const Destination& dest, const StageFn& progress) {
  const std::u32string text = decode_text(rq.data);
  if (!rq.items) await_model(svc, dest, progress);
  tick(progress, "detect", kDetectDetail);
  Json out = redact_text(svc.model, text, rq.mode, rq.items, rq.skip, numeric(progress, "detect"), rq.amend);
  // A result that does not say whether it is vacuous is treated as vacuous, and no copy is
  // written.
  if (!out["gate"].value("vacuous", true)) {
    tick(progress, "save", kSaveTextDetail);
    // UTF-8 without a byte-order mark whatever the input's encoding; line
    // endings were never touched.
    const std::string bytes = out["redacted"].get<std::string>();
    emit(svc, out, detail::deliverable_name(rq.name, "text", rq.mode), dest, bytes_writer(bytes));
  }
  return out;
}

// Items given by the caller are cleaned and amended before the pipeline starts. Otherwise they
// come from propose_split, which the pipeline calls with the text it has read; the wait for the
// model sits inside that callback, so the document can be opened and read first.
Json redact_docx_file(const RunContext& svc, const FileRequest& rq, const Destination& dest, const StageFn& progress) {
  std::optional<std::vector<engine::ProposalItem>> items;
  if (rq.items) items = to_items(amended(rq, clean_items(*rq.items)));
  Json skipped = Json::array();  // what the skip setting kept out of this run

  // Proposals requested by the pipeline: the standard set, split by the skip
  // setting; the skipped part is remembered for kept_by_setting.
  const engine::ProposeFn propose_split = [&](const std::u32string& text) {
    await_model(svc, dest, progress);
    tick(progress, "detect", kDetectDetail);
    SkipSplit split = split_skipped(to_json(propose(svc.model, text, numeric(progress, "detect"))), rq.skip);
    // Added to the list rather than assigned, so the skipped items of several calls within one run
    // would add up.
    for (Json& s : split.skipped) skipped.push_back(std::move(s));
    return to_items(amended(rq, std::move(split.items)));
  };

  tick(progress, "ocr", kReadDocxDetail);
  engine::DocxRunResult r;
  try {
    r = engine::run_docx(rq.data, rq.mode, items, propose_split);
  } catch (const engine::InvalidInput& e) {
    throw HttpError(422, std::string("DOCX redaction failed: ") + e.what());
  }
  // A leak ends the run before emit is reached, so no copy is published. It is also why the gate
  // entry built below can state an empty "leaks" list.
  if (!r.leaks.empty())
    throw HttpError(422, Json{{"error", std::string(kLeakGateError)}, {"leaks", r.leaks}});

  const Json applied = to_json(r.items);
  Json out{{"kind", "docx"},
           {"redacted", r.redacted_text.value_or("")},
           {"values", values_list(r.per_value)},
           {"dropped", r.dropped},
           {"items", applied},
           // The DOCX gate always runs.
           {"gate", Json{{"ok", r.ok},
                         {"ran", true},
                         {"vacuous", r.vacuous},
                         {"leaks", Json::array()},
                         {"n_redacted", r.n_redacted}}}};
  // Only proposals are split by the skip setting, so a run with the caller's own items has nothing
  // to report here.
  if (!rq.items) out["kept_by_setting"] = kept_list(skipped, applied);
  if (!r.vacuous && r.out_bytes) {
    tick(progress, "save", kSaveDocxDetail);
    emit(svc, out, detail::deliverable_name(rq.name, "docx", rq.mode), dest, bytes_writer(*r.out_bytes));
  }
  add_pairs(out, r.pairs, r.types);
  return out;
}

// The PDF pipeline's log lines as stage ticks: reading lines under "ocr",
// every other line under "redact".
engine::pdf::LogFn pdf_log(const StageFn& progress) {
  // A line mentioning "OCR" counts as reading unless it also mentions "gate", and "input:" counts
  // only at the very start. So "OCR page 2" would go under "ocr" but "OCR gate passed" under
  // "redact". The returned function refers to `progress` and must not outlive it.
  return [&progress](const std::string& line) {
    const bool reading = (line.find("OCR") != std::string::npos && line.find("gate") == std::string::npos) ||
                         line.rfind("input:", 0) == 0;
    tick(progress, reading ? "ocr" : "redact", line);
  };
}

// The upload's scratch directory, shredded on every way out of the run.
struct Workdir {
  std::string path = detail::new_workdir();
  ~Workdir() { detail::shred_workdir(path); }
};

// Opens an uploaded PDF under the lock for a look before the run: the
// refusals of a locked or unreadable file, and the document hint.
std::string probe_pdf(const std::string& path, std::string_view locked_msg, std::string_view prefix) {
  // Declared before `doc`, so that the document is destroyed while the lock is still held, also
  // when an exception leaves the function. The lock ends with this look and is not carried into
  // the run.
  std::lock_guard<std::recursive_mutex> lock(engine::pdf::PDFIUM_LOCK);
  std::unique_ptr<engine::pdf::PdfDoc> doc;
  try {
    doc = engine::pdf::open_pdf(path);
  } catch (const engine::InvalidInput& e) {
    throw HttpError(422, std::string(prefix) + e.what());
  } catch (const std::runtime_error&) {
    // The PDF library's own load failure (not a PDF at all, say): its text
    // may name the file, so the user gets ours.
    throw HttpError(422, std::string(prefix) + std::string(NOT_PDF_MSG));
  }
  // Asked before ocr_mode touches the document, so a locked file gets its own message, without the
  // prefix the other refusals carry.
  if (doc->needs_pass()) throw HttpError(422, std::string(locked_msg));
  try {
    std::string plan = engine::pdf::ocr_mode(*doc);
    doc->close();
    return plan;
  } catch (const engine::InvalidInput& e) {
    throw HttpError(422, std::string(prefix) + e.what());
  }
}

Json redact_pdf_file(const RunContext& svc, const FileRequest& rq, const Destination& dest, const StageFn& progress) {
  // A job may read its pages while the model loads; it waits only when the
  // pipeline asks for proposals.
  if (!rq.items && !svc.model.ready() && !(dest.is_job() && svc.model.loading())) svc.model.require_ready();

  // Declared ahead of the rest of the run's state, so the directory is shredded only after emit
  // has had its chance to move the finished PDF out of it.
  Workdir scratch;
  // The upload and the output are always distinct files.
  const std::string src = detail::write_upload(scratch.path, rq.name == kPdfOutName ? "upload.pdf" : rq.name, rq.data);
  const std::string out_pdf = (fs::path(scratch.path) / std::string(kPdfOutName)).string();
  // The probe refuses a locked or unreadable file before any items are prepared. Its plan is used
  // twice more: for the wording of the first tick, and to switch on the deep gate.
  const std::string plan = probe_pdf(src, LOCKED_PDF_MSG, kPdfFailedPrefix);

  std::optional<std::vector<engine::ProposalItem>> items;
  if (rq.items) items = to_items(amended(rq, clean_items(*rq.items)));
  Json skipped = Json::array();
  // The same split as in the DOCX run: the wait for the model happens here, when the pipeline
  // asks, so a job can have its pages read while the model is still loading.
  const engine::pdf::PdfProposeFn detect = [&](const std::u32string& text) {
    await_model(svc, dest, progress);
    tick(progress, "detect", kDetectDetail);
    SkipSplit split = split_skipped(to_json(propose(svc.model, text, numeric(progress, "detect"))), rq.skip);
    for (Json& s : split.skipped) skipped.push_back(std::move(s));
    return to_items(amended(rq, std::move(split.items)));
  };

  tick(progress, "ocr", plan == "force" || plan == "skip" ? kReadPixelsDetail : kOpenPdfDetail);
  const StageFn& stage = progress;
  engine::ProgressFn pdf_progress;
  if (progress)
    pdf_progress = [&stage](std::string_view phase, int done, int total) {
      // The "pages" phase is the reading of the document; the other phases are shown as redaction.
      stage(phase == "pages" ? "ocr" : "redact", "", phase, done, total);
    };
  engine::pdf::PdfRunResult r;
  try {
    // Any non-empty plan from the probe turns the deep gate on, even when the request left it off.
    // want_pages asks for the preview pictures that page_preview converts below.
    r = engine::pdf::run_pdf(src, out_pdf,
                             {.mode = rq.mode,
                              .items = items,
                              .propose = detect,
                              .deep_gate = rq.deep_gate || !plan.empty(),
                              .log = pdf_log(progress),
                              .progress_cb = pdf_progress,
                              .want_pages = true});
  } catch (const engine::InvalidInput& e) {
    throw HttpError(422, std::string(kPdfFailedPrefix) + e.what());
  } catch (const engine::GateCannotVerify&) {
    // The cause goes to the log; the caller gets only the general internal error, and no copy is
    // published because the run ends here.
    log_current_failure("PDF pixel gate");
    throw HttpError(422, internal_error());
  }
  if (!r.leaks.empty())
    throw HttpError(422, Json{{"error", std::string(kLeakGateError)}, {"leaks", r.leaks}});

  const Json applied = to_json(r.items);
  Json out{{"kind", "pdf"},
           {"redacted", r.redacted_text.value_or("")},
           {"values", values_list(r.per_value)},
           {"dropped", r.dropped},
           {"items", applied},
           {"blind_pages", r.blind_pages},
           // With the leak gate off nothing re-read the copy: "ok" is the
           // pipeline's verdict alone, and "ran" says so.
           {"gate", Json{{"ok", r.ok},
                         {"ran", r.verified},
                         {"vacuous", r.vacuous},
                         {"leaks", Json::array()},
                         {"n_redacted", r.n_redacted},
                         {"n_pages_hidden", r.blind_pages.size()},
                         {"n_pages_flattened", r.sanitised_pages},
                         {"pixel_checked", r.deep_gated}}}};
  if (!rq.items) out["kept_by_setting"] = kept_list(skipped, applied);
  if (!r.vacuous) {
    tick(progress, "save", kSavePdfDetail);
    // The finished file is moved out of the scratch directory rather than read into memory and
    // written again.
    emit(svc, out, detail::deliverable_name(rq.name, "pdf", rq.mode), dest, platform::FileContent{.move_from = r.out_pdf});
    // Pictures go along only when emit really published a copy; a failed gate or a run without a
    // destination leaves both keys out.
    if (out.contains("staged") || out.contains("saved_path"))
      if (Json pages = page_preview(r.pages); !pages.is_null()) out["pages"] = std::move(pages);
  }
  add_pairs(out, r.pairs, r.types);
  return out;
}

// ----------------------------------------------------------- form receiving

// Gathers a multipart form as the library hands it over, part by part and
// piece by piece, and stops at the first piece that passes a limit. Errors are
// kept and thrown once the library has returned, never across it.
class FormReceiver {
 public:
  explicit FormReceiver(const FieldCheck& check) : check_(check) {}

  // Closes the part before it, then chooses where the new part's data goes: the upload, a plain
  // field, or nowhere when target_ stays null. Returning false asks the library to stop reading.
  bool on_part(const FormPart& part) {
    // Must run before target_ is changed, because target_ is what tells whether a plain field was
    // being gathered.
    finish_field();
    target_ = nullptr;
    if (part.name == "file") {
      if (form_.has_file) return true;  // a second upload is not kept
      form_.has_file = true;
      form_.file_name = part.filename;
      limit_ = upload_limit(part.filename);
      target_ = &form_.data;
      // The check runs before the first byte of the file is taken, on the fields that came ahead
      // of it, so a bad form is refused without buffering the upload.
      if (!run_check()) return false;
    } else if (part.filename.empty()) {
      field_name_ = part.name;
      field_.clear();
      limit_ = MAX_TEXT_UPLOAD;
      target_ = &field_;
    }
    // Any other file part is skipped unread into memory.
    return true;
  }

  bool on_data(const char* data, std::size_t n) {
    if (!target_) return true;
    // The test comes before the append, so exactly the limit passes and one byte more is refused.
    // It also guarantees that the clamped reserve below has room for the piece: with a limit of
    // 100 and a capacity of 60 it asks for 100, not 120.
    if (static_cast<long long>(target_->size() + n) > limit_) {
      error_ = std::make_exception_ptr(HttpError(413, over_limit_message(limit_)));
      return false;
    }
    // Grow geometrically, but never past the limit: an upload of exactly the
    // limit must not cost twice its size.
    if (target_->capacity() < target_->size() + n)
      target_->reserve(std::min<std::size_t>(static_cast<std::size_t>(limit_),
                                             std::max({kUploadPiece, 2 * target_->capacity(), target_->size() + n})));
    target_->append(data, n);
    return true;
  }

  // Ends the gathering and moves the form out, so it can be called once only. The kept error is
  // looked at first: a stop requested by the receiver can also show up as a failed read, and the
  // 400 would then hide the real reason, such as a 413.
  UploadForm finish(bool read_ok) {
    if (error_) std::rethrow_exception(error_);
    if (!read_ok) throw HttpError(400, "the upload could not be read");
    // The last field has no following part to close it, so it is stored here.
    finish_field();
    // Reached without a check when no file part came; the form is then checked before the missing
    // file is reported, so the check's own error comes first.
    if (!checked_ && check_) check_(form_);
    if (!form_.has_file)
      throw HttpError(422, Json::array({field_error("file", "field required", "value_error.missing")}));
    return std::move(form_);
  }

 private:
  void finish_field() {
    // A field sent twice keeps its last value. The string is moved from, so it is cleared before
    // it is used again.
    if (target_ == &field_) form_.fields[field_name_] = std::move(field_);
    field_.clear();
  }
  bool run_check() {
    if (!check_) return true;
    try {
      checked_ = true;
      check_(form_);
      return true;
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
  }

  // Held by reference, so the caller's function has to outlive the receiver, as it does inside
  // read_upload.
  const FieldCheck& check_;
  UploadForm form_;
  std::string field_name_, field_;
  std::string* target_ = nullptr;
  long long limit_ = 0;
  bool checked_ = false;
  std::exception_ptr error_;
};

}  // namespace

// ------------------------------------------------------------------- uploads

std::string file_kind(std::string_view name) {
  // Goes by the extension alone, in any letter case: "dir/Report.PDF" gives "pdf". Other names
  // give "", which do_redact_file refuses.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  const std::string n = ascii_lower(name);
  if (ends_with(n, ".pdf")) return "pdf";
  if (ends_with(n, ".docx")) return "docx";
  if (ends_with(n, ".md") || ends_with(n, ".txt")) return "text";
  return "";
}

long long upload_limit(std::string_view name) {
  // Names of an unknown kind fall under the text limit as well.
  return file_kind(name) == "pdf" ? MAX_UPLOAD : MAX_TEXT_UPLOAD;
}

std::string over_limit_message(long long limit) {
  // Whole megabytes, rounded down: 52428800 bytes are shown as 50 MB.
  return "This file is over " + std::to_string(limit / 1048576) +
         " MB \u2014 larger than Quorvane can handle right now.";
}

// An absent field and an empty one look the same to the caller.
std::string UploadForm::field(const std::string& name) const {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

UploadForm read_upload(const Request& req, const ContentReader& reader,
                       const FieldCheck& check) {
  FormReceiver rx(check);
  // Any other kind of body is treated as an empty form: the check still runs, and then the missing
  // "file" field is reported.
  if (!req.is_multipart_form_data()) return rx.finish(true);
  const bool ok = reader([&](const FormPart& part) { return rx.on_part(part); },
                         [&](const char* data, std::size_t n) { return rx.on_data(data, n); });
  return rx.finish(ok);
}

void check_mode(std::string_view mode) {
  if (mode != "tag" && mode != "pseudo") throw HttpError(422, "unknown mode '" + std::string(mode) + "'");
}

std::string form_mode(const UploadForm& form) {
  std::string mode = form.field("mode");
  if (mode.empty()) mode = "tag";
  check_mode(mode);
  return mode;
}

// Tries strict UTF-8, then Windows-1252, then Latin-1, which accepts any byte, so only an early
// NUL or the text budget can refuse a file. The early count leaves out bytes whose top bits are
// 10, the UTF-8 continuation bytes: C3 A9, one accented letter, counts once.
std::u32string decode_text(std::string_view data) {
  if (data.substr(0, kNulWindow).find('\0') != std::string_view::npos) throw HttpError(422, std::string(NOT_TEXT_MSG));
  // Refused before its code points are built when even its UTF-8 lead bytes
  // pass the text budget.
  if (static_cast<long long>(data.size()) > kMaxTextChars)
    check_text_chars(static_cast<std::size_t>(
        std::ranges::count_if(data, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; })));
  std::u32string out;
  std::string_view body = data;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (std::optional<std::u32string> utf8 = platform::decode_utf8_strict(body)) {
    check_text_chars(utf8->size());
    return std::move(*utf8);
  }
  // In both single-byte encodings each byte becomes one code point, so the byte count is the
  // length of the text.
  check_text_chars(data.size());
  if (decode_cp1252(data, out)) return out;
  out.clear();
  out.reserve(data.size());
  for (char c : data) out.push_back(static_cast<unsigned char>(c));  // Latin-1
  return out;
}

// An empty field gives nullopt, meaning that no items were supplied, while "[]" gives an engaged
// but empty list. The runs treat the two differently: only the first makes them wait for the
// model's proposals.
std::optional<Json> parse_items_form(std::string_view text) {
  if (text.empty()) return std::nullopt;
  check_json_depth(text, "items");
  Json items = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (items.is_discarded()) throw HttpError(422, "items is not valid JSON");
  if (!items.is_array()) throw HttpError(422, "items must be a list of {text, type}");
  return items;
}

std::set<std::string> parse_skip_form(std::string_view text) {
  if (text.empty()) return {};
  check_json_depth(text, "skip_types");
  Json skip = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (skip.is_discarded()) throw HttpError(422, "skip_types is not valid JSON");
  // Only the JSON syntax and depth are judged here; the parsed value goes to parse_skip whatever
  // its type.
  return parse_skip(skip);
}

bool form_bool(const UploadForm& form, const std::string& name, bool fallback) {
  const std::string v = form.field(name);
  // The empty case has to be caught here, because parse_form_bool refuses an empty value with a
  // 422.
  return v.empty() ? fallback : parse_form_bool(v, name);
}

// ------------------------------------------------------------------- the run

Json do_redact_file(Service& svc, const FileRequest& request, const Destination& dest,
                    const StageFn& progress) {
  // Narrows the service to the three things a run uses, so the overload below can be called
  // without a whole Service.
  return do_redact_file(RunContext{svc.model, svc.budget, svc.cfg.STAGED_DIR}, request, dest, progress);
}

Json do_redact_file(const RunContext& svc, const FileRequest& request, const Destination& dest,
                    const StageFn& progress) {
  const std::string kind = file_kind(request.name);
  // Runs share one memory budget; a job waits "queued" for its share and can
  // be cancelled meanwhile.
  const RunBudget::Reservation run = svc.budget.reserve(run_estimate(kind, request.data), [&] {
    if (progress) progress("queued", "", std::nullopt, std::nullopt, std::nullopt);
  });
  // The reservation is a named local, so it stays in scope until the chosen run has built its
  // result. A kind of "" matches none of these and falls through to the refusal.
  if (kind == "text") return redact_text_file(svc, request, dest, progress);
  if (kind == "docx") return redact_docx_file(svc, request, dest, progress);
  if (kind == "pdf") return redact_pdf_file(svc, request, dest, progress);
  throw HttpError(422, std::string(UNSUPPORTED_MSG));
}

// --------------------------------------------------------------- page pictures

Json page_preview(const std::optional<std::vector<engine::pdf::PreviewPage>>& pages) {
  // Null rather than an empty list, so that redact_pdf_file can leave the "pages" key out
  // altogether.
  if (!pages || pages->empty()) return nullptr;
  auto box = [](const engine::pdf::NormBox& b) { return Json{{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; };
  Json out = Json::array();
  for (const engine::pdf::PreviewPage& p : *pages) {
    Json marks = Json::array(), words = Json::array();
    for (const engine::pdf::PreviewMark& m : p.marks) {
      Json j = box(m.box);
      // A mark without a value or a type keeps the key with null, so each mark has the same shape.
      j["value"] = m.value ? Json(*m.value) : Json(nullptr);
      j["type"] = m.type ? Json(*m.type) : Json(nullptr);
      marks.push_back(std::move(j));
    }
    for (const engine::pdf::PreviewWord& w : p.words) {
      Json j = box(w.box);
      j["t"] = w.t;
      words.push_back(std::move(j));
    }
    // The picture stays binary inside the result, which avoids the extra third that base64 would
    // add; encode_pages makes the text form when it is needed.
    out.push_back(Json{{"img", Json::binary(std::vector<std::uint8_t>(p.img.begin(), p.img.end()))},
                       {"w", p.w},
                       {"h", p.h},
                       {"marks", std::move(marks)},
                       {"words", std::move(words)}});
  }
  return out;
}

std::string jpeg_data_uri(std::string_view jpeg) { return "data:image/jpeg;base64," + detail::base64(jpeg); }

// Works on a copy and leaves the argument as it was. Pictures that are no longer binary are
// skipped, so encoding an already encoded result changes nothing.
Json encode_pages(const Json& result) {
  if (!result.is_object()) return result;
  auto it = result.find("pages");
  if (it == result.end() || !it->is_array()) return result;
  Json out = result;
  for (Json& page : out["pages"]) {
    if (!page.is_object()) continue;
    auto img = page.find("img");
    if (img == page.end() || !img->is_binary()) continue;
    // Refers into the picture about to be replaced. The data URI is built in full before the
    // assignment, so the bytes are still there while they are read.
    const auto& bytes = img->get_binary();
    *img = jpeg_data_uri(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return out;
}

// Counts raw picture bytes only. After encode_pages the pictures are strings and the total is 0,
// so measure the result before encoding it.
long long pages_bytes(const Json& result) {
  if (!result.is_object()) return 0;
  auto it = result.find("pages");
  if (it == result.end() || !it->is_array()) return 0;
  long long total = 0;
  for (const Json& page : *it)
    if (page.is_object())
      if (auto img = page.find("img"); img != page.end() && img->is_binary())
        total += static_cast<long long>(img->get_binary().size());
  return total;
}

namespace detail {

std::string write_upload(const std::string& dir, const std::string& name, std::string_view data) {
  const std::string path = (fs::path(dir) / name).string();
  // O_EXCL makes the call fail when the file already exists, O_NOFOLLOW when the last path
  // component is a symbolic link, and 0600 gives access to the owner alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  try {
    write_fd(fd, data);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A write error may surface only at close, so it is checked on the normal path. The path above
  // ignores it in favour of the error that came first.
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
  return path;
}

std::string deliverable_name(const std::string& name, const std::string& kind, const std::string& mode) {
  const std::string label = DELIVERABLE_LABELS.at(mode == "pseudo" ? "pseudo" : "tag");
  auto [stem, ext] = split_ext(name);
  // A name that is nothing but an extension, such as ".txt", would otherwise put the label after
  // the dot part; it becomes "document (label).txt".
  if (ext.empty() && !name.empty() && name[0] == '.') {
    stem = "document";
    ext = name;
  }
  // DOCX and PDF copies get the lower-case extension whatever the upload used, while a text file
  // keeps its own.
  const std::string tail = kind == "docx" ? ".docx" : kind == "pdf" ? ".pdf" : ext;
  return stem + " (" + label + ")" + tail;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: for 4 bytes, (4 + 2) / 3 * 4 gives 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes are joined into 24 bits and cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5 and 46, or "TWFu". The first index needs no mask because nothing lies above
    // bit 23.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes left over are filled with zero bits, and "=" stands for the missing
  // characters: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace detail
}  // namespace sidecar
