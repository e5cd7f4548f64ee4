/*
 * Reports the model's readiness and last load error as JSON, and lets a client retry a failed
 * load.
 */
#include "sidecar/model_routes.h"

#include "sidecar/http.h"

namespace sidecar {

void add_model_routes(Service& svc) {
  svc.http.GetInline("/health", [&svc](const Request&, Response& res) {
    const bool ready = svc.model.ready();
    const auto err = svc.model.err();
    send_json(res, Json{{"ok", true},
                        {"model_ready", ready},
                        {"model_error", err ? Json(*err) : Json(nullptr)}});
  });

  // Answers ok even when reload() declines because the model is ready or still loading; /health
  // shows the outcome.
  svc.http.Post("/reload_model", [&svc](const Request&, Response& res) {
    svc.model.reload();
    send_json(res, Json{{"ok", true}});
  });
}

}  // namespace sidecar
