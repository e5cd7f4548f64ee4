/*
 * Two thin HTTP handlers that take the job id from the path pattern's capture, pass the work on
 * together with svc.jobs and the configured folders, and answer with a small JSON object. Both
 * lambdas capture the service by reference, so it must outlive the routes registered on it.
 */
#include "sidecar/delivery_routes.h"

#include "sidecar/delivery.h"

namespace sidecar {
namespace {

constexpr const char* kJobPath = R"(/jobs/([^/]+))";

// A form field of a multipart or URL-encoded body; "" when absent.
std::string form_field(const Request& req, const std::string& name) {
  // A part sent as a file wins over a plain parameter of the same name.
  if (req.has_file(name)) return req.get_file_value(name).content;
  return req.get_param_value(name);
}

}  // namespace

void add_delivery_routes(Service& svc) {
  svc.http.Post(std::string(kJobPath) + "/save", [&svc](const Request& req,
                                                       Response& res) {
    const SaveRequest save{form_field(req, "save_dir"), form_field(req, "replace_path"),
                           form_field(req, "batch_folder")};
    const std::string path =
        save_job(svc.jobs, req.matches[1], save, svc.cfg.STAGED_DIR, svc.cfg.DOWNLOADS);
    send_json(res, Json{{"saved_path", path}});
  });

  svc.http.Post(std::string(kJobPath) + "/discard", [&svc](const Request& req,
                                                          Response& res) {
    discard_job(svc.jobs, req.matches[1], svc.cfg.STAGED_DIR);
    send_json(res, Json{{"ok", true}});
  });
}

}  // namespace sidecar
