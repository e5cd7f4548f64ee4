/*
 * Serves one pasted text within a single request. The handler validates the fields, reserves run
 * budget, converts the text to UTF-32 and checks it, then passes it to redact_text with a callback
 * that stops the run at shutdown. Failures leave as HTTP statuses.
 */
#include "sidecar/redact_routes.h"

#include "engine/errors.h"
#include "engine/matcher.h"
#include "platform/unicode.h"
#include "sidecar/fields.h"
#include "sidecar/redact_text.h"

namespace sidecar {
namespace {

constexpr Field kRedactFields[] = {
    {"text", FieldKind::Text, Required::Yes},
    {"mode", FieldKind::Text},
    {"items", FieldKind::ObjectList, Required::No, Nullable::Yes},
    {"skip_types", FieldKind::TextList, Required::No, Nullable::Yes},
};

// Drops the matcher's per-document cache on every way out of a request.
struct ForgetDocument {
  // The handler declares this first, so it is destroyed last, after the other locals are gone.
  ~ForgetDocument() { engine::forget_document(); }
};

}  // namespace

void add_redact_routes(Service& svc) {
  svc.http.Post("/redact", [&svc](const Request& req, Response& res) {
    ForgetDocument forget;
    const Json body = parse_json_body(req.body, kRedactFields);
    const std::string mode = body.contains("mode") ? body["mode"].get<std::string>() : "tag";
    if (mode != "tag" && mode != "pseudo") throw HttpError(422, "unknown mode '" + mode + "'");
    const std::string& raw = body["text"].get_ref<const std::string&>();
    // Taken before the UTF-32 copy, which needs four bytes per code point, and held until the
    // handler returns.
    const RunBudget::Reservation run = svc.budget.reserve(run_estimate("text", raw));
    const std::u32string text = platform::to_u32(raw);
    check_text_chars(text.size());
    if (platform::trim(std::u32string_view(text)).empty()) throw HttpError(422, "empty text");
    const std::set<std::string> skip = parse_skip(body.value("skip_types", Json()));
    std::optional<Json> items;
    // A null counts as absent and leads to fresh detection; an empty list is a re-run with no
    // items to apply.
    if (body.contains("items") && !body["items"].is_null()) items = body["items"];
    // A stopping service cancels the run at the model's next chunk.
    const engine::ProgressFn stop_check = [&svc](std::string_view, int, int) {
      if (svc.jobs.stopping.load()) throw engine::JobCancelled();
    };
    try {
      send_json(res, redact_text(svc.model, text, mode, items, skip, stop_check));
    } catch (const HttpError&) {
      // Must come before the catch-all, or a chosen status such as 422 would turn into a 500.
      throw;
    } catch (const ModelNotReady&) {
      throw;  // answered 503 by the server's handler
    } catch (const engine::JobCancelled&) {
      throw HttpError(503, "the service is stopping");
    } catch (...) {
      // Both calls inspect the exception in flight, so they have to stay inside this catch block.
      log_current_failure("/redact");
      throw HttpError(500, internal_error());
    }
  });
}

}  // namespace sidecar
