#pragma once
// POST /redact_file: synchronous file redaction for scripts and tests. The
// copy is written straight into a save folder; the route never waits for the
// model.
#include "sidecar/service.h"

namespace sidecar {

void add_file_routes(Service& svc);

}  // namespace sidecar
