// The built-in tagger against the code that trained it, and on hostile text.
//
// tests/fixtures/tagger/expected.json and heldout_small.jsonl are written by
// scripts/train-tagger together with models/tagger/tagger.bin: the labels and
// scores the training code computes for a few fixed texts with the exported
// weights, and 40 generated documents of the held-out split with gold spans.
#include "engine/tagger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/unicode.h"

namespace {

const std::string kSource = SIDECAR_SOURCE_DIR;
const std::string kModel = kSource + "/models/tagger/tagger.bin";
const std::string kFixtures = kSource + "/tests/fixtures/tagger/";

std::shared_ptr<const engine::Tagger> tagger() {
  static auto t = engine::Tagger::load(kModel);
  return t;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Offsets in the fixtures are code points, as everywhere in the engine.
TEST(Tagger, AgreesWithTheTrainingCode) {
  const auto fx = nlohmann::json::parse(slurp(kFixtures + "expected.json"));
  ASSERT_FALSE(fx["cases"].empty());
  for (const auto& c : fx["cases"]) {
    const std::u32string text = platform::to_u32(c["text"].get<std::string>());
    SCOPED_TRACE(c["text"].get<std::string>().substr(0, 60));
    const auto toks = engine::tagger_tokens(text);
    ASSERT_EQ(toks.size(), c["tokens"].size());
    for (std::size_t i = 0; i < toks.size(); ++i) {
      ASSERT_EQ(toks[i].s, c["tokens"][i][0].get<std::size_t>()) << "token " << i;
      ASSERT_EQ(toks[i].e, c["tokens"][i][1].get<std::size_t>()) << "token " << i;
    }
    std::vector<float> logits;
    const auto labels = tagger()->labels(text, toks, {}, 1, &logits);
    const std::size_t nl = static_cast<std::size_t>(tagger()->label_count());
    for (std::size_t i = 0; i < toks.size(); ++i) {
      EXPECT_EQ(labels[i], c["labels"][i].get<int>()) << "token " << i;
      for (std::size_t k = 0; k < nl; ++k)
        ASSERT_NEAR(logits[i * nl + k], c["logits"][i][k].get<float>(), 2e-3) << "token " << i;
    }
  }
}

// A short letter: every value in it lies inside some proposed item (span
// collection types each value by vote and an item that runs on a little is
// still redacted whole, so coverage is what matters here).
TEST(Tagger, FindsTheValuesOfALetter) {
  const std::u32string text = platform::to_u32(
      "Dear Mr John A Citizen,\nDate of birth: 14/02/1978   TFN 123 456 782\n"
      "Unit 4, 12 Wattle Street\nCarlton VIC 3053\n");
  std::string got = "|";
  for (const auto& it : engine::tagger_items(*tagger(), text)) got += it.text + "|";
  for (const char* want : {"John A Citizen", "14/02/1978", "123 456 782", "Carlton VIC 3053"})
    EXPECT_NE(got.find(want), std::string::npos) << want << " in " << got;
}

// A name hyphenated at a line end in a rewrapped table is proposed whole,
// and its lower-case rest is never proposed alone (it would match a common
// word such as 'man' anywhere).
TEST(Tagger, HyphenatedNameAtALineEndIsOneItem) {
  const std::u32string text = platform::to_u32(
      "Member number - 4938861                   | Mccarty, E-\nman | Spouse | 25% |\n"
      "Member name - Hans-Friedrich Ramsey       | Aleksander\nMendoza | Child | 21% |\n"
      "Date of birth - 22/11/1936                | Ama Jaakk-\nola | Child | 72% |\n");
  std::string got = "|";
  for (const auto& it : engine::tagger_items(*tagger(), text)) got += it.text + "|";
  EXPECT_NE(got.find("|Mccarty, E-\nman|"), std::string::npos) << got;
  EXPECT_EQ(got.find("|man|"), std::string::npos) << got;
}

// A long text runs in blocks on several threads; the result is the same as
// on one thread, to the bit.
TEST(Tagger, DeterministicAcrossThreads) {
  std::string doc;
  std::ifstream f(kFixtures + "heldout_small.jsonl");
  for (std::string line; std::getline(f, line);)
    doc += nlohmann::json::parse(line)["text"].get<std::string>() + "\n\n";
  const std::u32string text = platform::to_u32(doc + doc);
  const auto toks = engine::tagger_tokens(text);
  ASSERT_GT(toks.size(), 4096u);
  std::vector<float> one, four;
  const auto a = tagger()->labels(text, toks, {}, 1, &one);
  const auto b = tagger()->labels(text, toks, {}, 4, &four);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(one == four);
  EXPECT_EQ(tagger()->tag(text), tagger()->tag(text));
}

// The recall floor on generated documents of the held-out split: a gold
// value counts as found when the tagger's spans cover all its letters and digits.
TEST(Tagger, RecallFloorOnHeldOutDocuments) {
  std::ifstream f(kFixtures + "heldout_small.jsonl");
  int gold = 0, found = 0;
  for (std::string line; std::getline(f, line);) {
    const auto doc = nlohmann::json::parse(line);
    const std::u32string text = platform::to_u32(doc["text"].get<std::string>());
    std::vector<bool> covered(text.size(), false);
    for (const auto& sp : tagger()->tag(text))
      for (std::size_t i = sp.s; i < sp.e; ++i) covered[i] = true;
    for (const auto& g : doc["spans"]) {
      const std::size_t s = g[0], e = g[1];
      bool ok = true;
      for (std::size_t i = s; i < e; ++i) ok = ok && (covered[i] || !(platform::is_letter(text[i]) || platform::is_digit(text[i])));
      ++gold;
      found += ok;
    }
  }
  ASSERT_GT(gold, 100);
  EXPECT_GE(static_cast<double>(found) / gold, 0.85) << found << " of " << gold;
}

TEST(Tagger, ProgressAndCancellation) {
  const std::u32string text(30000, U'a');  // ~470 tokens: one block
  std::u32string spaced;
  for (int i = 0; i < 6000; ++i) spaced += U"Jan Kowalski ";
  std::vector<std::string> seen;
  tagger()->tag(spaced, [&](std::string_view phase, int done, int total) {
    seen.push_back(std::string(phase) + " " + std::to_string(done) + "/" + std::to_string(total));
  });
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "chunks 0/6");  // 12000 tokens in blocks of 2048
  EXPECT_EQ(seen.back(), "chunks 6/6");

  struct Cancelled {};
  int calls = 0;
  EXPECT_THROW(tagger()->tag(spaced, [&](std::string_view, int done, int) {
    ++calls;
    if (done > 0) throw Cancelled{};
  }, 2), Cancelled);
  EXPECT_EQ(calls, 2);
  EXPECT_NO_THROW(tagger()->tag(text));
}

TEST(Tagger, HostileTextGivesAResult) {
  const std::u32string cases[] = {
      U"",
      U"   \n\n\t ",
      std::u32string(5000, U'7'),
      std::u32string(5000, U'.'),
      std::u32string(U"a\0b\0c Jan Kowalski", 18),  // NUL characters
      U"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u0645\u0631\u062d\u0628\u0627",
      U"\u5f20\u4f1f\u4f4f\u5728\u5317\u4eac\u5e02 \u96fb\u8a71 0412 345 678",
      U"\U0001F600\U0001F4B8 Jan \U0001F469\u200D\U0001F4BB Kowalski \U0001F1E6\U0001F1FA",
      std::u32string(1, U'\U0010FFFF') + U" \uFFFF \uD7FF",
  };
  for (const auto& text : cases) {
    const auto spans = tagger()->tag(text);
    for (const auto& sp : spans) {
      EXPECT_LT(sp.s, sp.e);
      EXPECT_LE(sp.e, text.size());
    }
    EXPECT_NO_THROW(engine::tagger_items(*tagger(), text));
  }
}

TEST(Tagger, BadFilesFailToLoad) {
  const auto dir = std::filesystem::temp_directory_path() / "tagger_test_bad";
  std::filesystem::create_directories(dir);
  const std::string full = slurp(kModel);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not a tagger", "hello world, this is not a model file"},
      {"header cut", full.substr(0, 40)},
      {"weights cut", full.substr(0, full.size() / 2)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto p = dir / "t.bin";
    std::ofstream(p, std::ios::binary) << bytes;
    EXPECT_THROW(engine::Tagger::load(p.string()), engine::TaggerLoadError);
  }
  EXPECT_THROW(engine::Tagger::load((dir / "missing.bin").string()), engine::TaggerLoadError);
  std::filesystem::remove_all(dir);
}

// The shipped file with its header edited by `edit` (tensors may point
// anywhere in the unchanged weights) and its weights by `poke`.
std::string edited_model(const std::function<void(nlohmann::json&)>& edit,
                         const std::function<void(const nlohmann::json&, std::string&)>& poke = {}) {
  const std::string full = slurp(kModel);
  std::uint32_t hlen = 0;
  std::memcpy(&hlen, full.data() + 12, 4);
  std::size_t start = 16 + hlen;
  start += (16 - start % 16) % 16;
  nlohmann::json h = nlohmann::json::parse(full.substr(16, hlen));
  std::string data = full.substr(start);
  edit(h);
  if (poke) poke(h, data);
  std::string header = h.dump();
  std::string out = full.substr(0, 12);
  const std::uint32_t n = static_cast<std::uint32_t>(header.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  out += header;
  out.append((16 - out.size() % 16) % 16, ' ');
  return out + data;
}

const nlohmann::json& tensor(const nlohmann::json& h, const std::string& name) {
  for (const auto& t : h.at("tensors"))
    if (t.at("name") == name) return t;
  throw std::runtime_error("no tensor " + name);
}

TEST(Tagger, HostileHeadersAndWeightsAreRefusedWithAReason) {
  const auto dir = std::filesystem::temp_directory_path() / "tagger_test_hostile";
  std::filesystem::create_directories(dir);
  // Sizes of 0 with shapes that agree: every hidden tensor is empty.
  const auto no_hidden = [](nlohmann::json& h) {
    const std::size_t features = 48 + 32 + 16 + 8;
    h["hidden"] = 0;
    for (auto& t : h["tensors"]) {
      const std::string name = t["name"];
      if (name == "proj.weight") t["shape"] = {0, features};
      else if (name == "proj.bias" || (name.starts_with("convs.") && name.ends_with(".bias"))) t["shape"] = {0};
      else if (name.starts_with("convs.")) t["shape"] = {0, 0};
      else if (name == "out.weight") t["shape"] = {21, 0};
    }
  };
  // 3,000 layers, all sharing the first layer's weights: small on disk, and
  // minutes per page.
  const auto deep = [](nlohmann::json& h) {
    const nlohmann::json w = tensor(h, "convs.0.weight"), b = tensor(h, "convs.0.bias");
    h["dilations"] = std::vector<int>(3000, 1);
    for (int i = 3; i < 3000; ++i) {
      nlohmann::json tw = w, tb = b;
      tw["name"] = "convs." + std::to_string(i) + ".weight";
      tb["name"] = "convs." + std::to_string(i) + ".bias";
      h["tensors"].push_back(tw);
      h["tensors"].push_back(tb);
    }
  };
  const auto poke = [](float value) {
    return [value](const nlohmann::json& h, std::string& data) {
      const std::size_t off = tensor(h, "out.bias").at("offset");
      std::memcpy(data.data() + off + 4, &value, 4);
    };
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"hidden size 0", edited_model(no_hidden), "size out of range"},
      {"3,000 layers", edited_model(deep), "3000 layers"},
      {"a NaN weight", edited_model([](nlohmann::json&) {}, poke(std::nanf(""))), "out.bias holds a value that is not finite"},
      {"an infinite weight", edited_model([](nlohmann::json&) {}, poke(INFINITY)), "not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir / "t.bin";
    std::ofstream(p, std::ios::binary) << c.bytes;
    try {
      engine::Tagger::load(p.string());
      ADD_FAILURE() << "loaded";
    } catch (const engine::TaggerLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // The edit itself keeps a good file good.
  std::ofstream(dir / "same.bin", std::ios::binary) << edited_model([](nlohmann::json&) {});
  EXPECT_NO_THROW(engine::Tagger::load((dir / "same.bin").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
