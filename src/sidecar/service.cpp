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
  configure_server(svc.http);
  install_access_filters(svc.http, svc.access);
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
