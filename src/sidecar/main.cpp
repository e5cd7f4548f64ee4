// The sidecar service: a local HTTP/JSON redaction engine on 127.0.0.1.
#include <cstdio>

#include "platform/process.h"
#include "sidecar/startup.h"

int main() {
  const int status = sidecar::run_service();
  std::fflush(nullptr);
  // Detached threads (model load, background jobs, the sweep timer) may still
  // be running; ending here keeps static destructors from racing them.
  platform::exit_now(status);
}
