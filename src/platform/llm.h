#pragma once
// The local language-model runtime: one GGUF model (optionally with a GGUF
// LoRA adapter) loaded through llama.cpp, its chat template from the model's
// own metadata, and greedy generation.
//
// Not thread-safe: one LlmModel serves one caller at a time (the service holds
// its model lock around every use). Loading is safe from any thread.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A model or adapter that cannot be loaded, or a runtime step that failed.
class LlmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ChatMessage {
  std::string role;
  std::string content;
};

class LlmModel {
 public:
  // Loads `model_file` and, unless `adapter_file` is empty, the LoRA adapter
  // in it. `threads` <= 0 picks min(4, cores), or 1 for a model of less than
  // 16 MiB of weights (test models). Runs one short warm-up decode,
  // because the first decode with several threads is slow. Throws LlmError.
  static std::unique_ptr<LlmModel> load(const std::string& model_file,
                                        const std::string& adapter_file = "",
                                        int threads = 0);
  ~LlmModel();
  LlmModel(const LlmModel&) = delete;
  LlmModel& operator=(const LlmModel&) = delete;

  // The messages rendered with the model's chat template, the generation
  // prompt appended and the template variable enable_thinking set to false.
  std::string apply_chat_template(const std::vector<ChatMessage>& messages) const;

  // Token ids of `text`, special tokens in it parsed as such, no BOS added
  // (a chat template writes its own).
  std::vector<std::int32_t> tokenize(std::string_view text) const;

  // Greedy decoding of at most `max_new_tokens` after `prompt`, stopping at an
  // end-of-generation token; the ids of the new tokens only.
  std::vector<std::int32_t> generate_tokens(const std::string& prompt, int max_new_tokens);

  // The same, decoded to text (special tokens not rendered).
  std::string generate(const std::string& prompt, int max_new_tokens);

  // The text of `tokens`, special tokens not rendered.
  std::string detokenize(const std::vector<std::int32_t>& tokens) const;

  int threads() const;

 private:
  struct Impl;
  explicit LlmModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
