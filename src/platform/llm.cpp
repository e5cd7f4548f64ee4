/*
 * Runs one language model on the CPU through llama.cpp: loads it, renders chat messages and
 * generates text. load gathers the model, context, optional adapter, chat templates and sampler in
 * one Impl and throws LlmError when one of them fails, so no half-built LlmModel reaches a caller.
 * generate tokenizes a rendered prompt, decodes it in batches, samples one token at a time and
 * turns the ids back into text. The context's memory and the sampler carry state from call to
 * call, so generate_tokens resets both before it starts.
 */
#include "platform/llm.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "chat.h"
#include "llama.h"
#include "platform/cfree.h"

namespace platform {
namespace {

using ModelPtr = std::unique_ptr<llama_model, CFree<&llama_model_free>>;
using ContextPtr = std::unique_ptr<llama_context, CFree<&llama_free>>;
using SamplerPtr = std::unique_ptr<llama_sampler, CFree<&llama_sampler_free>>;

// llama.cpp logs every load step; the engine keeps only its warnings and errors.
void quiet_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

// The log callback goes in first, so that messages from the backend's own start are filtered too.
// Concurrent loads wait here until the first has finished.
void init_backend_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(quiet_log, nullptr);
    llama_backend_init();
  });
}

// Upper limit of the context in tokens; load goes lower for a model trained on less.
constexpr std::uint32_t kContext = 8192;
// Below this many bytes of weights a model runs on one thread by default.
constexpr std::uint64_t kTinyModelBytes = 16ull << 20;

}  // namespace

// Members are destroyed in reverse order, so the context goes before the model it was built on.
// Keep model declared first.
struct LlmModel::Impl {
  ModelPtr model;
  ContextPtr ctx;
  SamplerPtr sampler;
  // Adapters belong to the model and are freed with it.
  llama_adapter_lora* adapter = nullptr;
  common_chat_templates_ptr templates;
  // Points into the model, which owns it.
  const llama_vocab* vocab = nullptr;
  int threads = 1;

  // Feeds the tokens in pieces, because llama_decode takes at most n_batch at once: with 512, a
  // prompt of 1200 goes in as 512, 512 and 176. Positions continue from what the context's memory
  // already holds, so callers clear it first for a fresh prompt. Afterwards the logits of the last
  // token are ready for sampling.
  void decode_all(std::vector<llama_token>& toks) {
    const std::size_t step = llama_n_batch(ctx.get());
    for (std::size_t i = 0; i < toks.size(); i += step) {
      const auto n = static_cast<std::int32_t>(std::min(step, toks.size() - i));
      if (llama_decode(ctx.get(), llama_batch_get_one(toks.data() + i, n)) != 0)
        throw LlmError("decoding the prompt failed");
    }
  }
};

LlmModel::LlmModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
LlmModel::~LlmModel() = default;

std::unique_ptr<LlmModel> LlmModel::load(const std::string& model_file,
                                         const std::string& adapter_file, int threads) {
  init_backend_once();
  auto impl = std::make_unique<Impl>();
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  impl->model.reset(llama_model_load_from_file(model_file.c_str(), mp));
  if (!impl->model) throw LlmError("the model file could not be loaded");
  impl->vocab = llama_model_get_vocab(impl->model.get());

  // hardware_concurrency may return 0 when the count is unknown.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // ggml's threads meet at a spinning barrier after every operation: for a
  // model this small an operation takes microseconds, so more threads gain
  // nothing, and on a busy machine a descheduled one stalls the others for
  // whole time slices (a test model's request went from under 1 s to 12 s).
  const bool tiny = llama_model_size(impl->model.get()) < kTinyModelBytes;
  // A positive argument wins even for a tiny model. Otherwise a larger model gets 4 threads on 16
  // cores and 2 on 2 cores.
  impl->threads = threads > 0 ? threads : tiny ? 1 : std::min(4, cores);

  llama_context_params cp = llama_context_default_params();
  // A trained length of 2048 is used as it is, 131072 is cut to 8192, and 256 is raised to 512.
  cp.n_ctx = std::min<std::uint32_t>(kContext, std::max(512, llama_model_n_ctx_train(impl->model.get())));
  cp.n_batch = 512;
  cp.n_ubatch = 512;
  cp.n_threads = impl->threads;
  cp.n_threads_batch = impl->threads;
  cp.no_perf = true;
  impl->ctx.reset(llama_init_from_model(impl->model.get(), cp));
  if (!impl->ctx) throw LlmError("the model context could not be created");

  // The adapter is loaded against the model but applied to the context, so this has to follow the
  // creation of both.
  if (!adapter_file.empty()) {
    impl->adapter = llama_adapter_lora_init(impl->model.get(), adapter_file.c_str());
    if (!impl->adapter) throw LlmError("the adapter could not be loaded");
    float scale = 1.0f;
    if (llama_set_adapters_lora(impl->ctx.get(), &impl->adapter, 1, &scale) != 0)
      throw LlmError("the adapter could not be applied");
  }

  try {
    impl->templates = common_chat_templates_init(impl->model.get(), "");
  } catch (const std::exception&) {
    throw LlmError("the model's chat template could not be read");
  }
  if (!impl->templates) throw LlmError("the model has no chat template");

  impl->sampler.reset(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  // The chain takes ownership of the greedy sampler and frees it with itself.
  llama_sampler_chain_add(impl->sampler.get(), llama_sampler_init_greedy());

  // One short decode now, so that the first real request does not pay for
  // the thread pool's first start.
  std::vector<llama_token> warm{llama_vocab_bos(impl->vocab) >= 0 ? llama_vocab_bos(impl->vocab) : 0};
  impl->decode_all(warm);
  // Drops the warm-up token, leaving the context empty.
  llama_memory_clear(llama_get_memory(impl->ctx.get()), true);

  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<LlmModel>(new LlmModel(std::move(impl)));
}

std::string LlmModel::apply_chat_template(const std::vector<ChatMessage>& messages) const {
  common_chat_templates_inputs in;
  for (const ChatMessage& m : messages) {
    common_chat_msg msg;
    msg.role = m.role;
    msg.content = m.content;
    in.messages.push_back(std::move(msg));
  }
  in.add_generation_prompt = true;
  in.use_jinja = true;
  // The library's default is true; the student model was trained without thinking.
  in.enable_thinking = false;
  try {
    return common_chat_templates_apply(impl_->templates.get(), in).prompt;
  } catch (const std::exception& e) {
    throw LlmError(std::string("applying the chat template failed: ") + e.what());
  }
}

std::vector<std::int32_t> LlmModel::tokenize(std::string_view text) const {
  const auto len = static_cast<std::int32_t>(text.size());
  std::vector<llama_token> out(text.size() + 8);
  std::int32_t n = llama_tokenize(impl_->vocab, text.data(), len, out.data(),
                                  static_cast<std::int32_t>(out.size()), false, true);
  // A negative result is the needed count negated: -40 means resize to 40 and call again.
  if (n < 0) {
    out.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(impl_->vocab, text.data(), len, out.data(),
                       static_cast<std::int32_t>(out.size()), false, true);
  }
  if (n < 0) throw LlmError("tokenizing failed");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<std::int32_t> LlmModel::generate_tokens(const std::string& prompt, int max_new_tokens) {
  // Without this the new prompt would be decoded as a continuation of the previous request.
  llama_memory_clear(llama_get_memory(impl_->ctx.get()), true);
  llama_sampler_reset(impl_->sampler.get());
  std::vector<llama_token> toks = tokenize(prompt);
  if (toks.empty()) return {};
  const std::uint32_t room = llama_n_ctx(impl_->ctx.get());
  if (toks.size() >= room) throw LlmError("the prompt does not fit the model's context");
  // Prompt and answer share the context: with 8192 places and a prompt of 8000, a request for 500
  // tokens gets at most 192. A limit of zero or less yields an empty result.
  const int budget = std::min<int>(max_new_tokens, static_cast<int>(room - toks.size()));
  impl_->decode_all(toks);

  std::vector<std::int32_t> out;
  for (int i = 0; i < budget; ++i) {
    // Index -1 picks the newest logits, first those of the prompt's last token, then those of the
    // token decoded in the previous round. Each sampled token must therefore be decoded before the
    // next sample.
    llama_token t = llama_sampler_sample(impl_->sampler.get(), impl_->ctx.get(), -1);
    // Tested before the push, so the end token stays out of the result.
    if (llama_vocab_is_eog(impl_->vocab, t)) break;
    out.push_back(t);
    if (llama_decode(impl_->ctx.get(), llama_batch_get_one(&t, 1)) != 0)
      throw LlmError("decoding a generated token failed");
  }
  return out;
}

std::string LlmModel::detokenize(const std::vector<std::int32_t>& tokens) const {
  std::string out;
  char buf[256];
  for (llama_token t : tokens) {
    std::int32_t n = llama_token_to_piece(impl_->vocab, t, buf, sizeof buf, 0, false);
    // A piece longer than buf comes back as its size negated, and is read again into a string of
    // that size.
    if (n < 0) {
      std::string big(static_cast<std::size_t>(-n), '\0');
      n = llama_token_to_piece(impl_->vocab, t, big.data(), -n, 0, false);
      if (n > 0) out.append(big.data(), static_cast<std::size_t>(n));
    } else {
      // Pieces are joined as raw bytes, since one UTF-8 character can be split across tokens. A
      // special token that is not rendered has length 0 and adds nothing.
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  return out;
}

std::string LlmModel::generate(const std::string& prompt, int max_new_tokens) {
  return detokenize(generate_tokens(prompt, max_new_tokens));
}

int LlmModel::threads() const { return impl_->threads; }

}  // namespace platform
