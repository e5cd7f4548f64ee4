#pragma once
// The model routes: GET /health (readiness; never needs the token) and
// POST /reload_model (retry a failed load).
#include "sidecar/service.h"

namespace sidecar {

void add_model_routes(Service& svc);

}  // namespace sidecar
