/*
 * Follows document text through model-based detection: it is cut into overlapping chunks, cleaned,
 * wrapped in a fixed prompt, answered by a runtime, and the answer is parsed into typed items. The
 * Extract tests put a scripted runtime in the model's place, so prompts, progress ticks and parsed
 * items can be compared exactly. The ModelDir tests write metadata and model files into a
 * temporary directory and go through the real loader. Lower-case mode is recorded outside the
 * runtime object, so in those tests the order of metadata, load and extract decides what is asked.
 */
#include "engine/ft/ft_infer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "engine/chunker.h"
#include "engine/common.h"
#include "engine/ft/ft_format.h"
#include "platform/tiny_model.h"
#include "platform/unicode.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// The tiny model writes arbitrary bytes until its budget runs out: keep the
// budget small. Settings are read once, so this runs before any test.
const bool kShortAnswers = (::setenv("FT_MAXTOK", "16", 1), true);
using platform::to_u32;
using platform::to_utf8;

// A missing type prints as "-", which keeps it apart from the "PII" that parsing fills in.
std::string render(const std::vector<ProposalItem>& items) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += " | ";
    out += it.text + " (" + it.type.value_or("-") + ")";
  }
  return out;
}

// Prints half-open ranges, so an overlap shows directly: "[0,1200)[900,2100)" shares 900 to 1200.
std::string render(const std::vector<Chunk>& chunks) {
  std::string out;
  for (const auto& c : chunks) out += "[" + std::to_string(c.start) + "," + std::to_string(c.end) + ")";
  return out;
}

// The step is size minus overlap, and a window starts wherever the start is still inside the text.
// With 1200 and 300 the step is 900: length 2500 gives starts 0, 900 and 1800, and 2700 is past
// the end. Length 1200 still gets a second window at 900, although the first one already covers
// the whole text.
TEST(MakeChunks, OverlappingWindows) {
  struct Case { std::size_t len, size, overlap; std::string want; };
  const Case cases[] = {
      {2500, 1200, 300, "[0,1200)[900,2100)[1800,2500)"},
      {1200, 1200, 300, "[0,1200)[900,1200)"},
      {1000, 1200, 300, "[0,1000)[900,1000)"},
      {0, 1200, 300, ""},
      {5, 2, 0, "[0,2)[2,4)[4,5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    EXPECT_EQ(render(make_chunks(std::u32string(c.len, U'x'), c.size, c.overlap)), c.want);
  }
  // Offsets count code points, not bytes.
  auto ch = make_chunks(U"ééééé", 2, 0);
  ASSERT_EQ(ch.size(), 3u);
  EXPECT_EQ(ch[2].text, U"é");
  // An overlap equal to the size makes the step 0, so the windows would never advance; the call
  // has to refuse it.
  EXPECT_THROW(make_chunks(U"abc", 3, 3), std::invalid_argument);
}

// Pipes turn into blanks, a row of dashes and colons vanishes, runs of blanks shrink to one and
// empty lines are dropped. The no-break space at the end of the second case is trimmed like an
// ordinary blank.
TEST(CleanForLlm, StripsTableScaffolding) {
  struct Case { std::u32string in, want; };
  const Case cases[] = {
      {U"| Name | | Mira Tollan |   |\n|---|:--:|---|", U"Name Mira Tollan"},
      {U"  a \t\t b  \n\n\n c\u00a0", U"a b\nc"},
      {U"Total: $5 | 10%", U"Total: $5 10%"},
      {U"\r\n", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.in));
    EXPECT_EQ(to_utf8(clean_for_llm(c.in)), to_utf8(c.want));
  }
}

// Complete inner objects count even when the answer around them is broken. In the first case the
// outer object and the third entity never close, yet the two finished entities are returned.
// Number texts have to keep their digits, since a rounded account number would no longer be found
// in the document.
TEST(ParseItems, TolerantOfBrokenAnswers) {
  struct Case { std::string name, raw, want; };
  const Case cases[] = {
      {"cut off after two items",
       R"({"entities": [{"text": "Mira Tollan", "type": "PERSON"}, {"text": "a@b.co", "type": "EMAIL"}, {"text": "Zed)",
       "Mira Tollan (PERSON) | a@b.co (EMAIL)"},
      {"number text and bucket mapping",
       R"({"text": 4111, "type": "FIN_ACCT"} {"text": "1 Main St", "type": "ADDRESS"})",
       "4111 (BANK_ACCOUNT) | 1 Main St (STREET_ADDRESS)"},
      {"fractional number texts keep every digit",
       R"({"text": 12345678.9, "type": "FIN_ACCT"} {"text": 4111.0} {"text": 1e16})",
       "12345678.9 (BANK_ACCOUNT) | 4111.0 (PII) | 1e+16 (PII)"},
      {"an integer beyond 64 bits keeps every digit",
       R"({"text": 40012345678901234567890, "type": "FIN_ACCT"})", "40012345678901234567890 (BANK_ACCOUNT)"},
      {"unknown type kept, missing type is PII",
       R"({"text": "x1", "type": "Person"} {"text": "x2"} {"text": "x3", "type": 7})",
       "x1 (Person) | x2 (PII) | x3 (PII)"},
      {"skipped texts",
       R"({"text": true} {"text": "  "} {"text": null} {"text": 0} {"type": "PERSON"} {"text": ""})", ""},
      {"unparsable objects skipped", R"({not json} {"text": "ok"})", "ok (PII)"},
      {"a brace inside a value loses it", R"({"text": "a{b}", "type": "OTHER"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(parse_items(c.raw)), c.want);
  }
}

// An item is replaced by the spellings the source really uses, in order of first appearance. The
// third mention repeats the first spelling, so three mentions give two items. A text the source
// does not hold is passed on unchanged instead of being dropped.
TEST(RecaseToSource, EveryCasingOnce) {
  const std::u32string src = U"Mira Tollan wrote to MIRA TOLLAN and to Mira Tollan.";
  EXPECT_EQ(render(recase_to_source({{"mira tollan", "PERSON"}}, src)),
            "Mira Tollan (PERSON) | MIRA TOLLAN (PERSON)");
  EXPECT_EQ(render(recase_to_source({{"nowhere", "PERSON"}}, src)), "nowhere (PERSON)");
  // Lower-casing U+0130 adds a code point: offsets would not line up.
  EXPECT_EQ(render(recase_to_source({{"mira", "PERSON"}}, U"\u0130 Mira")), "mira (PERSON)");
}

// FNV-1a, to pin the prompt's bytes without repeating them here.
std::uint64_t fnv1a(std::string_view s) {
  // The arithmetic is unsigned 64-bit, so the multiplication wraps, which is what FNV-1a expects.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The loop variable must be unsigned: a byte of 0x80 or more in a signed char would sign-extend
  // and disturb the upper bits of the XOR.
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Size and hash cover the whole message, 11 bytes of sample text included, so a change to one
// blank of the prompt fails here. An intended change of wording needs both numbers updated
// together.
TEST(Prompt, BytesArePinned) {
  const std::string m = user_message("Mira Tollan");
  EXPECT_EQ(m.size(), 1344u);
  EXPECT_EQ(fnv1a(m), 0x5985120e79e1fe60ull);
  EXPECT_TRUE(m.ends_with("TEXT:\n\"\"\"\nMira Tollan\n\"\"\""));
  EXPECT_EQ(SYSTEM_PROMPT, "You are a precise PII detector for documents.");
}

// A runtime that answers from a script and records what it was asked.
class Scripted : public StudentRuntime {
 public:
  // Used up in call order, one answer per chunk, so the script has to follow the order of the
  // chunks.
  std::vector<std::string> answers;
  std::vector<std::string> asked;
  // Stores the second message, the one that carries the chunk; at() throws if fewer than two
  // messages arrive. The index is taken after the push, so the first call reads answers[0]. Calls
  // past the end of the script get a valid answer without entities, and the token budget is
  // ignored.
  std::string generate(const std::vector<platform::ChatMessage>& messages, int) override {
    asked.push_back(messages.at(1).content);
    const std::size_t i = asked.size() - 1;
    return i < answers.size() ? answers[i] : "{\"entities\": []}";
  }
};

// 1500 characters need two windows, the first of them 1200 long. The callback fires once before
// any chunk is asked (0/2) and once after each chunk, so n chunks give n + 1 ticks.
TEST(Extract, ChunksProgressAndParsing) {
  // One object serves as both runtime arguments, just as a loaded Student holds the same pointer
  // twice.
  Scripted m;
  m.answers = {R"({"entities": [{"text": "Mira", "type": "PERSON"}]})",
               R"({"entities": [{"text": "Tollan", "type": "PERSON"}]})"};
  std::vector<std::string> ticks;
  auto items = extract(m, m, std::u32string(1500, U'a'), [&](std::string_view p, int d, int n) {
    ticks.push_back(std::string(p) + " " + std::to_string(d) + "/" + std::to_string(n));
  });
  EXPECT_EQ(render(items), "Mira (PERSON) | Tollan (PERSON)");
  EXPECT_EQ(ticks, (std::vector<std::string>{"chunks 0/2", "chunks 1/2", "chunks 2/2"}));
  EXPECT_EQ(m.asked[0], user_message(std::string(1200, 'a')));
}

// Without chunks there is not even a "0/0" tick, so a caller cannot count on the callback being
// called at all.
TEST(Extract, EmptyTextAsksNothing) {
  Scripted m;
  bool called = false;
  EXPECT_TRUE(extract(m, m, U"", [&](std::string_view, int, int) { called = true; }).empty());
  EXPECT_TRUE(m.asked.empty());
  EXPECT_FALSE(called);
}

TEST(Extract, ThrowingCallbackAborts) {
  Scripted m;
  // The tick after a chunk is the point where a caller can cancel. Throwing at done == 1 must
  // leave extract before the second prompt is sent, which the single recorded question proves.
  auto cancel = [&](std::string_view, int done, int) {
    if (done == 1) throw std::runtime_error("cancelled");
  };
  EXPECT_THROW(extract(m, m, std::u32string(3000, U'a'), cancel), std::runtime_error);
  EXPECT_EQ(m.asked.size(), 1u);
}

TEST(Extract, LowerCaseModeLowersTheChunkAndRecases) {
  Scripted m;
  // Must come before extract, which looks the mode up for this runtime. The prompt then holds the
  // lowered text, while recasing works from the untouched source and so turns one lower-case
  // answer into two spellings.
  record_lowercase(&m, true);
  m.answers = {R"({"entities": [{"text": "mira tollan", "type": "PERSON"}]})"};
  auto items = extract(m, m, U"Mira Tollan and MIRA TOLLAN");
  EXPECT_EQ(m.asked[0], user_message("mira tollan and mira tollan"));
  EXPECT_EQ(render(items), "Mira Tollan (PERSON) | MIRA TOLLAN (PERSON)");
}

class ModelDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep directories apart when several tests run at the same time in
    // separate processes.
    dir_ = fs::temp_directory_path() / ("ft_infer_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next call reads it. Calling it again replaces the earlier content.
  void meta(const std::string& body) { std::ofstream(dir_ / "ft_meta.json") << body; }
  fs::path dir_;
};

// Without an override the metadata decides, and a missing file means off. An override wins even
// when it is empty: "" and "true" both turn the mode off here, and "1" turns it on.
TEST_F(ModelDir, LowerCaseModeComesFromMetaUnlessOverridden) {
  EXPECT_FALSE(lowercase_mode_for(dir_.string(), std::nullopt));
  meta(R"({"lowercase": true})");
  EXPECT_TRUE(lowercase_mode_for(dir_.string(), std::nullopt));
  EXPECT_FALSE(lowercase_mode_for(dir_.string(), std::string("")));
  EXPECT_FALSE(lowercase_mode_for(dir_.string(), std::string("true")));
  EXPECT_TRUE(lowercase_mode_for(dir_.string(), std::string("1")));
  meta(R"({"lowercase": 0})");
  EXPECT_FALSE(lowercase_mode_for(dir_.string(), std::nullopt));
  meta("{broken");
  // Caught by hand instead of with EXPECT_THROW because the message is checked as well. Only its
  // start is compared, since the text after the colon depends on the parser.
  try {
    lowercase_mode_for(dir_.string(), std::nullopt);
    FAIL() << "expected ModelLoadError";
  } catch (const ModelLoadError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("unreadable ft_meta.json in " + dir_.string() + ": "));
  }
}

TEST_F(ModelDir, EveryLoadSetsTheModeOfRuntimesItDidNotLoad) {
  // The mode is recomputed before the load, so it holds even when the load fails.
  meta(R"({"lowercase": true})");
  // On the heap: modes are recorded per runtime address, and a runtime that an
  // earlier test recorded a mode for lived on the stack.
  auto lowered = std::make_unique<Scripted>(), cased = std::make_unique<Scripted>();
  EXPECT_THROW(load_student(dir_.string(), "none"), ModelLoadError);  // no GGUF file
  // Has to run before the metadata is rewritten: the first failed load left the mode on, and the
  // second one turns it off for runtimes without a recorded mode.
  extract(*lowered, *lowered, U"Mira");
  meta(R"({"lowercase": false})");
  EXPECT_THROW(load_student(dir_.string(), "none"), ModelLoadError);
  extract(*cased, *cased, U"Mira");
  // These are ASSERTs because the lines below index asked[0], which must exist.
  ASSERT_EQ(lowered->asked.size(), 1u);
  ASSERT_EQ(cased->asked.size(), 1u);
  EXPECT_EQ(lowered->asked[0], user_message("mira"));
  EXPECT_EQ(cased->asked[0], user_message("Mira"));
}

TEST_F(ModelDir, LoadsTheTinyModelOnceAndCachesIt) {
  platform::write_tiny_model(dir_.string());
  // The adapter directory lies inside the model directory, so the third load differs from the
  // first two in its adapter alone and must still yield another runtime.
  const std::string adapter = (dir_ / platform::kTinyAdapterDir).string();
  Student a = load_student(dir_.string(), "none");
  Student b = load_student(dir_.string(), "");
  Student c = load_student(dir_.string(), adapter);
  EXPECT_EQ(a.model, b.model);  // "" and "none" both mean no adapter
  EXPECT_EQ(a.model, a.tok);
  EXPECT_NE(a.model, c.model);
  // Random weights say arbitrary things; extraction must still run through.
  EXPECT_NO_THROW(extract(*a.model, *a.tok, U"Mira Tollan lives at 1 Main St."));
}

TEST_F(ModelDir, UnloadableModelsFail) {
  EXPECT_THROW(load_student((dir_ / "missing").string(), "none"), ModelLoadError);
  EXPECT_THROW(load_student(dir_.string(), "none"), ModelLoadError);  // no GGUF file
  // Now a file is there, so the failure has to come from its content; it must surface as the same
  // exception type as a missing one.
  std::ofstream(dir_ / "model.gguf") << "not a model";
  EXPECT_THROW(load_student(dir_.string(), "none"), ModelLoadError);
}

}  // namespace
}  // namespace engine
