#include "sidecar/file_routes.h"

#include "engine/errors.h"
#include "engine/matcher.h"
#include "sidecar/file_driver.h"
#include "sidecar/staging.h"

namespace sidecar {
namespace {

// Drops the matcher's per-document cache on every way out of a request.
struct ForgetDocument {
  ~ForgetDocument() { engine::forget_document(); }
};

}  // namespace

void add_file_routes(Service& svc) {
  svc.http.Post("/redact_file", [&svc](const Request& req, Response& res,
                                       const ContentReader& reader) {
    ForgetDocument forget;
    // The mode is decided before the upload is read (when it is sent first).
    UploadForm form = read_upload(req, reader, [](const UploadForm& f) { form_mode(f); });
    FileRequest fr;
    fr.mode = form_mode(form);
    fr.deep_gate = form_bool(form, "deep_gate");
    fr.name = detail::safe_name(form.file_name);
    fr.items = parse_items_form(form.field("items"));
    fr.skip = parse_skip_form(form.field("skip_types"));
    const std::string folder = detail::save_dir(form.field("save_dir"), svc.cfg.DOWNLOADS);
    fr.data = std::move(form.data);
    // Ticks do nothing here but cancel the run once the service is stopping.
    const StageFn stop_check = [&svc](std::string_view, std::string_view,
                                      std::optional<std::string_view>, std::optional<int>,
                                      std::optional<int>) {
      if (svc.jobs.stopping.load()) throw engine::JobCancelled();
    };
    Json result;
    try {
      result = do_redact_file(svc, fr, Destination::folder(folder), stop_check);
    } catch (const engine::JobCancelled&) {
      throw HttpError(503, "the service is stopping");
    }
    send_json(res, encode_pages(result));
  });
}

}  // namespace sidecar
