#pragma once
// POST /jobs/{job_id}/save (deliver the staged copy into the save folder) and
// POST /jobs/{job_id}/discard (shred it).
#include "sidecar/service.h"

namespace sidecar {

void add_delivery_routes(Service& svc);

}  // namespace sidecar
