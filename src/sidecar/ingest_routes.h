#pragma once
// POST /ingest: the instant first read of a dropped file (its text, kind and,
// for a PDF, the page count and a first-page picture), without detection.
#include "sidecar/service.h"

namespace sidecar {

void add_ingest_routes(Service& svc);

}  // namespace sidecar
