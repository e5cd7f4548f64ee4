#pragma once
// The service's shared context: its configuration, access rules, model state
// and HTTP server. One instance lives for the whole process (it is never
// destroyed, since detached threads such as the model load and background jobs
// refer to it until the process ends).
//
// Route groups add their routes through register_routes() (service.cpp): each
// group is a function `void add_x_routes(Service&)` in its own unit, and a new
// group adds one line there.
#include "sidecar/access.h"
#include "sidecar/budget.h"
#include "sidecar/config.h"
#include "sidecar/http_server.h"
#include "sidecar/jobs.h"
#include "sidecar/model_state.h"

namespace sidecar {

struct Service {
  Service(Config config, StudentLoader load_student, OcrWarmer warm)
      : cfg(std::move(config)),
        access(access_rules(cfg)),
        model(std::move(load_student), std::move(warm)) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Config cfg;
  AccessRules access;
  ModelState model;
  JobTable jobs;  // background jobs; records live until pruned or the process ends
  RunBudget budget;  // memory of document runs together
  HttpServer http;
};

// Builds the HTTP application: the three request filters, the reservation
// of upload bodies in the upload budget, then every route group.
void build_http(Service& svc);

// Adds every route group's routes to svc.http.
void register_routes(Service& svc);

}  // namespace sidecar
