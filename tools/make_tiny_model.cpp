// make-tiny-model OUT_DIR [--lowercase]: writes a tiny deterministic GGUF model
// and a matching LoRA adapter for tests and demonstrations.
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/tiny_model.h"

int main(int argc, char** argv) {
  const char* dir = nullptr;
  bool lowercase = false;
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lowercase") == 0) {
      lowercase = true;
    } else if (!dir && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      bad = true;
    }
  }
  if (!dir || bad) {
    std::fprintf(stderr, "usage: make-tiny-model OUT_DIR [--lowercase]\n");
    return 2;
  }
  try {
    platform::write_tiny_model(dir, lowercase);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-tiny-model: %s\n", e.what());
    return 1;
  }
  return 0;
}
