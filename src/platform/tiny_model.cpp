/*
 * Builds a small llama-architecture model and a LoRA adapter for it as GGUF files, using ggml for
 * the tensors. write_tiny_model makes the folders, then runs write_model and write_adapter. Each
 * of these fills a gguf_context with metadata, has Weights create and register tensors in an
 * arena, and saves through write. The gguf_context refers to tensor data held in the arena, so the
 * arena must stay alive until write returns. Values depend on a fixed seed and on the order of the
 * add calls, so reordering them changes the weights.
 */
#include "platform/tiny_model.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "ggml.h"
#include "gguf.h"
#include "platform/cfree.h"

namespace platform {
namespace {

using GgufPtr = std::unique_ptr<gguf_context, CFree<&gguf_free>>;
using GgmlPtr = std::unique_ptr<ggml_context, CFree<&ggml_free>>;

// kEmbd must stay a multiple of kHeads: each head gets 64 / 4 = 16 dimensions, the value also
// written as the rope dimension count.
constexpr std::uint32_t kEmbd = 64, kLayers = 2, kHeads = 4, kFf = 128, kRank = 4;
constexpr std::uint32_t kCtx = 8192;

// Token types of the GGUF vocabulary.
constexpr std::int32_t kNormal = 1, kUnknown = 2, kControl = 3, kByte = 6;

// The doubled backslashes leave \n inside the template's own string literals, where the template
// engine turns it into a line break. The empty think block is added only when enable_thinking is
// defined and false; leaving it undefined adds nothing.
const char* const kTemplate =
    "{%- for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}"
    "{{ '<think>\\n\\n</think>\\n\\n' }}{%- endif %}{%- endif %}";

// Parallel arrays indexed by token id, so they must keep the same length.
struct Vocab {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<std::int32_t> types;
};

// Ids follow the order of the add calls, and write_model refers to 0, 1 and 4 by number. Byte b
// gets id 6 + b, so 'A' (65) is token 71, and the vocabulary has 6 + 256 = 262 entries.
Vocab byte_vocab() {
  Vocab v;
  auto add = [&](std::string t, std::int32_t type) {
    v.tokens.push_back(std::move(t));
    v.scores.push_back(0.0f);
    v.types.push_back(type);
  };
  add("<unk>", kUnknown);          // 0
  add("<s>", kControl);            // 1
  add("</s>", kControl);           // 2
  add("<|im_start|>", kControl);   // 3
  add("<|im_end|>", kControl);     // 4
  add("\xE2\x96\x81", kNormal);    // 5: the word-boundary mark, read back as a space
  // "<0x41>" takes six characters plus the terminator, which fits in 8.
  char buf[8];
  for (int b = 0; b < 256; ++b) {
    std::snprintf(buf, sizeof buf, "<0x%02X>", b);
    add(buf, kByte);
  }
  return v;
}

void set_str_array(gguf_context* g, const char* key, const std::vector<std::string>& items) {
  // These pointers borrow from items, which must outlive the call; gguf makes its own copies of
  // the strings.
  std::vector<const char*> ptrs;
  for (const auto& s : items) ptrs.push_back(s.c_str());
  gguf_set_arr_str(g, key, ptrs.data(), ptrs.size());
}

class Weights {
 public:
  explicit Weights(std::uint64_t seed) : rng_(seed) {}
  // A zero ne1 makes a one-dimensional tensor. A negative scale is a marker meaning "fill with
  // ones", used for the norm weights.
  ggml_tensor* add(ggml_context* ctx, gguf_context* g, const std::string& name,
                   std::int64_t ne0, std::int64_t ne1, float scale) {
    ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1)
                             : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
    ggml_set_name(t, name.c_str());
    auto* data = static_cast<float*>(t->data);
    for (std::int64_t i = 0; i < ggml_nelements(t); ++i) {
      // A portable uniform draw in [-scale, scale): the same bytes on every machine.
      const double u = static_cast<double>(rng_() >> 11) / 9007199254740992.0;
      // With u = 0.75 and scale 0.2 the result is (1.5 - 1) * 0.2 = 0.1. A number is drawn even
      // when the element becomes 1.0, so a norm tensor of 64 elements still advances the generator
      // by 64 steps.
      data[i] = scale < 0 ? 1.0f : static_cast<float>((u * 2.0 - 1.0) * scale);
    }
    gguf_add_tensor(g, t);
    return t;
  }

 private:
  std::mt19937_64 rng_;
};

GgmlPtr tensor_arena() {
  // The arena is 64 MiB. The model's tensors hold 115,776 floats, under half a megabyte, so there
  // is ample room for larger constants.
  ggml_init_params p{};
  p.mem_size = 64u << 20;
  // Tensor data must be allocated with the tensor, because Weights::add writes through t->data at
  // once.
  p.no_alloc = false;
  GgmlPtr ctx(ggml_init(p));
  if (!ctx) throw std::runtime_error("could not allocate the tensor arena");
  return ctx;
}

void write(gguf_context* g, const std::filesystem::path& path) {
  // The false argument asks for the tensor data as well as the metadata.
  if (!gguf_write_to_file(g, path.c_str(), false))
    throw std::runtime_error("could not write " + path.filename().string());
}

void write_model(const std::filesystem::path& path) {
  const Vocab v = byte_vocab();
  GgufPtr g(gguf_init_empty());
  gguf_set_val_str(g.get(), "general.architecture", "llama");
  gguf_set_val_str(g.get(), "general.name", "sidecar-tiny");
  gguf_set_val_u32(g.get(), "llama.context_length", kCtx);
  gguf_set_val_u32(g.get(), "llama.embedding_length", kEmbd);
  gguf_set_val_u32(g.get(), "llama.block_count", kLayers);
  gguf_set_val_u32(g.get(), "llama.feed_forward_length", kFf);
  gguf_set_val_u32(g.get(), "llama.attention.head_count", kHeads);
  gguf_set_val_u32(g.get(), "llama.attention.head_count_kv", kHeads);
  gguf_set_val_u32(g.get(), "llama.rope.dimension_count", kEmbd / kHeads);
  gguf_set_val_f32(g.get(), "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(g.get(), "llama.vocab_size", static_cast<std::uint32_t>(v.tokens.size()));
  gguf_set_val_str(g.get(), "tokenizer.ggml.model", "llama");
  set_str_array(g.get(), "tokenizer.ggml.tokens", v.tokens);
  gguf_set_arr_data(g.get(), "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, v.scores.data(), v.scores.size());
  gguf_set_arr_data(g.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, v.types.data(), v.types.size());
  gguf_set_val_u32(g.get(), "tokenizer.ggml.bos_token_id", 1);
  // Token 4 is <|im_end|>, which closes each message in kTemplate, so generation stops at the end
  // of a turn and not at </s> (2).
  gguf_set_val_u32(g.get(), "tokenizer.ggml.eos_token_id", 4);
  gguf_set_val_u32(g.get(), "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_bool(g.get(), "tokenizer.ggml.add_bos_token", false);
  gguf_set_val_bool(g.get(), "tokenizer.ggml.add_space_prefix", false);
  gguf_set_val_str(g.get(), "tokenizer.chat_template", kTemplate);

  GgmlPtr ctx = tensor_arena();
  Weights w(20261217);
  const auto n_vocab = static_cast<std::int64_t>(v.tokens.size());
  // One row of kEmbd values for each token, so the row count must equal the length of the token
  // list.
  w.add(ctx.get(), g.get(), "token_embd.weight", kEmbd, n_vocab, 0.5f);
  w.add(ctx.get(), g.get(), "output_norm.weight", kEmbd, 0, -1.0f);
  w.add(ctx.get(), g.get(), "output.weight", kEmbd, n_vocab, 0.5f);
  for (std::uint32_t l = 0; l < kLayers; ++l) {
    const std::string b = "blk." + std::to_string(l) + ".";
    w.add(ctx.get(), g.get(), b + "attn_norm.weight", kEmbd, 0, -1.0f);
    w.add(ctx.get(), g.get(), b + "attn_q.weight", kEmbd, kEmbd, 0.2f);
    w.add(ctx.get(), g.get(), b + "attn_k.weight", kEmbd, kEmbd, 0.2f);
    w.add(ctx.get(), g.get(), b + "attn_v.weight", kEmbd, kEmbd, 0.2f);
    w.add(ctx.get(), g.get(), b + "attn_output.weight", kEmbd, kEmbd, 0.2f);
    w.add(ctx.get(), g.get(), b + "ffn_norm.weight", kEmbd, 0, -1.0f);
    // Gate and up widen 64 values to 128, and down brings them back to 64.
    w.add(ctx.get(), g.get(), b + "ffn_gate.weight", kEmbd, kFf, 0.2f);
    w.add(ctx.get(), g.get(), b + "ffn_up.weight", kEmbd, kFf, 0.2f);
    w.add(ctx.get(), g.get(), b + "ffn_down.weight", kFf, kEmbd, 0.2f);
  }
  write(g.get(), path);
}

// A LoRA adapter on every attention query and value projection. Its B
// matrices are far from zero, so applying it changes what the model says.
void write_adapter(const std::filesystem::path& path) {
  GgufPtr g(gguf_init_empty());
  gguf_set_val_str(g.get(), "general.architecture", "llama");
  gguf_set_val_str(g.get(), "general.type", "adapter");
  gguf_set_val_str(g.get(), "adapter.type", "lora");
  // LoRA scales its update by alpha / rank, here 4 / 4 = 1, so the adapter applies at its plain
  // strength.
  gguf_set_val_f32(g.get(), "adapter.lora.alpha", static_cast<float>(kRank));
  GgmlPtr ctx = tensor_arena();
  Weights w(777);
  for (std::uint32_t l = 0; l < kLayers; ++l) {
    for (const char* proj : {"attn_q", "attn_v"}) {
      // The part before the suffix must equal the name of a tensor in write_model, since that is
      // how the adapter finds its target.
      const std::string n = "blk." + std::to_string(l) + "." + proj + ".weight";
      // lora_a: [n_in, rank], lora_b: [rank, n_out] in ggml's (ne0, ne1) order.
      w.add(ctx.get(), g.get(), n + ".lora_a", kEmbd, kRank, 0.5f);
      w.add(ctx.get(), g.get(), n + ".lora_b", kRank, kEmbd, 0.5f);
    }
  }
  write(g.get(), path);
}

}  // namespace

void write_tiny_model(const std::string& dir, bool lowercase) {
  namespace fs = std::filesystem;
  // Creating the adapter folder also creates dir above it, so this has to come before both writes.
  fs::create_directories(fs::path(dir) / kTinyAdapterDir);
  write_model(fs::path(dir) / kTinyModelFile);
  write_adapter(fs::path(dir) / kTinyAdapterFile);
  const fs::path meta = fs::path(dir) / "ft_meta.json";
  if (lowercase) {
    std::ofstream out(meta, std::ios::trunc);
    out << "{\"lowercase\": true}\n";
    if (!out) throw std::runtime_error("could not write ft_meta.json");
  } else {
    // Clears the file left by an earlier lowercase run in the same directory; a missing file is
    // not an error.
    fs::remove(meta);
  }
}

}  // namespace platform
