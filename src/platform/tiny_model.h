#pragma once
// A tiny deterministic GGUF model for tests and demonstrations: llama
// architecture, two layers, random weights from a fixed seed, a byte-level
// tokenizer (every byte a token, plus a word-boundary token and the ChatML
// control tokens) and a ChatML chat template that honours enable_thinking.
// Random weights emit arbitrary bytes: compare token ids or bytes, never text.
#include <string>

namespace platform {

// File names inside a tiny model directory.
inline constexpr const char* kTinyModelFile = "model.gguf";
inline constexpr const char* kTinyAdapterDir = "adapter";
inline constexpr const char* kTinyAdapterFile = "adapter/adapter.gguf";

// Writes `dir`/model.gguf and, in the adapter folder `dir`/adapter, a matching
// LoRA adapter adapter.gguf (creating both folders); with `lowercase`, also ft_meta.json saying {"lowercase": true}.
// Throws std::runtime_error when a file cannot be written.
void write_tiny_model(const std::string& dir, bool lowercase = false);

}  // namespace platform
