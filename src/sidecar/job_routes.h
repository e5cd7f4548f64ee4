#pragma once
// The background-job routes: POST /jobs/redact_file (start), GET
// /jobs/{job_id} (status), GET /jobs/{job_id}/result (the finished payload),
// POST /jobs/{job_id}/release (end a batch hold) and POST
// /jobs/{job_id}/cancel (cooperative cancel).
#include "sidecar/service.h"

namespace sidecar {

void add_job_routes(Service& svc);

}  // namespace sidecar
