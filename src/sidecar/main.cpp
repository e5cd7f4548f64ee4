// The sidecar service: a local HTTP/JSON redaction engine on 127.0.0.1.
#include <cstdio>
#include <exception>

#include "platform/process.h"
#include "sidecar/startup.h"

int main() {
  int status = 1;
  try {
    status = sidecar::run_service();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[sidecar] cannot start: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[sidecar] cannot start: unknown failure\n");
  }
  std::fflush(nullptr);
  // Detached threads (model load, background jobs, the sweep timer) may still
  // be running; ending here keeps static destructors from racing them.
  platform::exit_now(status);
}
