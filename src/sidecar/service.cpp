#include "sidecar/service.h"

#include "sidecar/delivery_routes.h"
#include "sidecar/file_routes.h"
#include "sidecar/http.h"
#include "sidecar/ingest_routes.h"
#include "sidecar/job_routes.h"
#include "sidecar/model_routes.h"
#include "sidecar/redact_routes.h"

namespace sidecar {

void build_http(Service& svc) {
  install_access_filters(svc.http, svc.access);
  // An upload's bytes are counted among the uploads the service holds before
  // the first of them is read (a chunked one as it arrives), and stay
  // counted while the request lives; a job takes the reservation over until
  // it ends.
  svc.http.set_body_reserver([&svc](const Request&, long long bytes) -> std::shared_ptr<void> {
    svc.budget.add_queued(bytes);
    return std::shared_ptr<void>(nullptr, [&svc, bytes](void*) { svc.budget.remove_queued(bytes); });
  });
  register_routes(svc);
}

// Every route group of the service, one line each; a group is a function in
// its own unit (x_routes.h) that adds its routes to svc.http.
void register_routes(Service& svc) {
  add_model_routes(svc);
  add_redact_routes(svc);
  add_file_routes(svc);
  add_ingest_routes(svc);
  add_job_routes(svc);
  add_delivery_routes(svc);
}

}  // namespace sidecar
