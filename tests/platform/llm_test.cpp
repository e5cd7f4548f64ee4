/*
 * Checks loading, chat templates, tokenizing and greedy generation on a tiny model written to disk
 * for the run. The fixture writes the model and adapter files once for all its tests and removes
 * them after the last; each test loads its own instances from there. Generated tokens are compared
 * between runs, not with fixed values.
 */
#include "platform/llm.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/tiny_model.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class TinyModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("tiny_model_" + std::to_string(::getpid())));
    write_tiny_model(dir_->string());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string model() { return (*dir_ / kTinyModelFile).string(); }
  static std::string adapter() { return (*dir_ / kTinyAdapterFile).string(); }
  // Static, because gtest makes a new fixture object for each test while the folder must outlast
  // them all.
  static fs::path* dir_;
};
fs::path* TinyModel::dir_ = nullptr;

TEST_F(TinyModel, ChatTemplateComesFromTheModelWithThinkingOff) {
  auto m = LlmModel::load(model());
  // The prompt ends in an open assistant turn with an empty think block, so generation starts at
  // the answer itself.
  const std::string p = m->apply_chat_template({{"system", "S"}, {"user", "U"}});
  EXPECT_EQ(p,
            "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n"
            "<|im_start|>assistant\n<think>\n\n</think>\n\n");
}

TEST_F(TinyModel, TokenizerIsByteLevelAndRoundTrips) {
  auto m = LlmModel::load(model());
  const std::string text = "Mira Tollan, 0412 345 678 \xC3\xA9";
  // The last two bytes form one UTF-8 character, which must come back whole even if split across
  // tokens.
  EXPECT_EQ(m->detokenize(m->tokenize(text)), text);
  // Control tokens written in the text are parsed as such.
  EXPECT_EQ(m->tokenize("<|im_start|>"), std::vector<std::int32_t>{3});
}

TEST_F(TinyModel, GreedyGenerationIsDeterministicAndBounded) {
  auto a = LlmModel::load(model());
  auto b = LlmModel::load(model(), "", 2);
  EXPECT_EQ(a->threads(), 1);  // a model this small runs on one thread by default
  EXPECT_EQ(b->threads(), 2);
  const std::string prompt = a->apply_chat_template({{"user", "hello"}});
  const auto ta = a->generate_tokens(prompt, 12);
  EXPECT_FALSE(ta.empty());
  EXPECT_LE(ta.size(), 12u);
  EXPECT_EQ(ta, a->generate_tokens(prompt, 12));  // no state carried between calls
  EXPECT_EQ(ta, b->generate_tokens(prompt, 12));  // thread count does not change the result
}

TEST_F(TinyModel, AdapterChangesTheOutput) {
  auto plain = LlmModel::load(model());
  auto tuned = LlmModel::load(model(), adapter());
  const std::string prompt = plain->apply_chat_template({{"user", "hello there"}});
  // Prompt and limit are the same, so only the adapter can make the tokens differ.
  EXPECT_NE(plain->generate_tokens(prompt, 16), tuned->generate_tokens(prompt, 16));
}

TEST(LlmLoad, MissingFilesFail) {
  EXPECT_THROW(LlmModel::load("/nonexistent/model.gguf"), LlmError);
}

}  // namespace
}  // namespace platform
