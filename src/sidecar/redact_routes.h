#pragma once
// POST /redact: redaction of pasted text.
#include "sidecar/service.h"

namespace sidecar {

void add_redact_routes(Service& svc);

}  // namespace sidecar
