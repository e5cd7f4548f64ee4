#pragma once
// The service's life: start-up in its fixed order, serving on 127.0.0.1, and
// the orderly exit on SIGTERM or SIGINT.
namespace sidecar {

// Runs the service until it is stopped; returns the process's exit status
// (0 after an orderly stop, non-zero when start-up failed, with one line on
// standard error). Call once per process, from main, before any other thread
// exists: it blocks SIGTERM and SIGINT for every thread it starts.
int run_service();

}  // namespace sidecar
