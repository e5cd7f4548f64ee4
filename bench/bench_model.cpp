// bench-model MODEL_DIR [ADAPTER_DIR]: load time, chat-template time per chunk
// and greedy generation speed of a model directory, over a fixed text.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/chunker.h"
#include "engine/ft/ft_infer.h"
#include "platform/llm.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A file is taken as given. In a folder the first .gguf entry wins, and directory order is
// unspecified, so a folder should hold just one. With none it throws, which main turns into exit
// code 1.
std::string gguf_in(const std::string& path) {
  if (fs::is_regular_file(path)) return path;
  for (const auto& e : fs::directory_iterator(path))
    if (e.path().extension() == ".gguf") return e.path().string();
  throw std::runtime_error("no GGUF file in " + path);
}

std::u32string fixed_text() {
  std::string s;
  for (int i = 0; i < 40; ++i)
    s += "Statement for Mira Tollan, 14 Wattle Street, Parramatta NSW 2150. Account 062-000 1234 5678. "
         "Contact mira.tollan@example.com or 0412 345 678 about invoice " + std::to_string(1000 + i) + ".\n";
  return platform::to_u32(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-model MODEL_DIR [ADAPTER_DIR]\n");
    return 2;
  }
  try {
    auto t0 = Clock::now();
    auto model = platform::LlmModel::load(gguf_in(argv[1]), argc > 2 ? gguf_in(argv[2]) : "");
    std::printf("load: %.1f ms\n", ms_since(t0));

    const auto chunks = engine::make_chunks(fixed_text(), 1200, 300);
    std::vector<std::string> prompts;
    // The clock restarts after chunking, so the figure covers building the messages and applying
    // the template, averaged over the chunks.
    t0 = Clock::now();
    for (const auto& c : chunks) prompts.push_back(model->apply_chat_template(engine::chunk_messages(c.text)));
    std::printf("template_per_chunk: %.3f ms\n", ms_since(t0) / static_cast<double>(chunks.size()));

    std::size_t tokens = 0;
    double gen_ms = 0;
    // Three prompts at most keep the run short. Tokens and time are summed over the same calls, so
    // the speed is weighted by tokens and not a mean of three speeds.
    for (std::size_t i = 0; i < 3 && i < prompts.size(); ++i) {
      t0 = Clock::now();
      tokens += model->generate_tokens(prompts[i], 64).size();
      gen_ms += ms_since(t0);
    }
    std::printf("chunks_timed: %zu chunks\n", std::min<std::size_t>(3, prompts.size()));
    std::printf("generated: %zu tokens\n", tokens);
    // For example, 150 tokens in 3,000 ms give 50.0 tokens/s; with no time measured the figure is
    // 0.
    std::printf("generation_speed: %.1f tokens/s\n", gen_ms > 0 ? 1000.0 * static_cast<double>(tokens) / gen_ms : 0.0);
    std::printf("threads: %d threads\n", model->threads());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-model: %s\n", e.what());
    return 1;
  }
  return 0;
}
