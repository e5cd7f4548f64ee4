#include "sidecar/http.h"
#include "sidecar/service.h"

namespace sidecar {

void build_http(Service& svc) {
  configure_server(svc.http);
  install_access_filters(svc.http, svc.access);
  register_routes(svc);
}

// Every route group of the service, one line each.
void register_routes(Service& svc) {
  add_model_routes(svc);
}

}  // namespace sidecar
