// The sidecar service: a local HTTP/JSON redaction engine on 127.0.0.1.
// `sidecar redact ...` runs the same engine on files from the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "sidecar/cli.h"
#include "sidecar/startup.h"

int main(int argc, char** argv) {
  int status = 1;
  if (argc > 1 && std::string_view(argv[1]) == "redact") {
    try {
      status = sidecar::redact_command(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sidecar redact: %s\n", e.what());
      status = sidecar::kExitFailed;
    }
    std::fflush(nullptr);
    platform::exit_now(status);
  }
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
