// docx-redact over many packages, each copy read back whole with unzip:
// every package the DOCX tests build, and every real Word file of the shared
// corpus (found beside the source tree, ../shared/corpus/docx, or where
// SIDECAR_CORPUS points; skipped when absent) with values taken from its own
// text. Each run must end with a delivered copy in which no value can be
// read, a withheld copy with its leaks listed, nothing to redact, or a
// refusal with a message; never a crash.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "docx_readback.h"
#include "engine/docx/docx_redact.h"
#include "engine/errors.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::string kBin = SIDECAR_BIN_DIR;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct Tally {
  std::map<std::string, int> by_outcome;
  std::string summary() const {
    std::string out;
    for (const auto& [k, n] : by_outcome) out += k + "=" + std::to_string(n) + " ";
    return out;
  }
};

// Runs docx-redact on `in` with `items` in `mode` and checks its outcome.
void redact_and_read_back(const fs::path& in, const Json& items, const std::string& mode, const fs::path& work,
                          Tally& tally) {
  SCOPED_TRACE(in.filename().string() + " / " + mode);
  const fs::path items_file = work / "items.json", out = work / "out.docx", err = work / "err.txt";
  std::ofstream(items_file) << items.dump();
  fs::remove(out);
  auto [status, json] = readback::run(kBin + "/docx-redact " + quoted(in) + " " + quoted(out) +
                                      (mode == "pseudo" ? " --pseudo" : "") + " --items " + quoted(items_file) +
                                      " 2>" + quoted(err));
  switch (status) {
    case 0: {
      tally.by_outcome["delivered"]++;
      const Json j = Json::parse(json);
      engine::PerValue pv;
      for (const auto& [value, rec] : j["per_value"].items())
        pv.upsert(value, rec["type"].get<std::string>()).count = rec["count"].get<int>();
      EXPECT_EQ(readback::readable_values(pv, out.string()), std::vector<std::string>{});
      // No structural fault the original did not have already.
      static std::map<fs::path, std::string> problems_of;  // the input's, once for both modes
      if (!problems_of.count(in)) problems_of[in] = readback::package_problems(in.string());
      const std::string& before = problems_of[in];
      const std::string after = readback::package_problems(out.string());
      for (std::size_t from = 0, nl; from < after.size(); from = nl + 1) {
        nl = after.find('\n', from);
        if (nl == std::string::npos) nl = after.size();
        const std::string line = after.substr(from, nl - from);
        EXPECT_NE(before.find(line), std::string::npos) << line;
      }
      break;
    }
    case 1:
      tally.by_outcome["withheld"]++;
      EXPECT_FALSE(Json::parse(json)["leaks"].empty());
      std::printf("withheld %s (%s): %s\n", in.filename().c_str(), mode.c_str(), Json::parse(json)["leaks"].dump().c_str());
      EXPECT_FALSE(fs::exists(out));
      break;
    case 2:
      tally.by_outcome["vacuous"]++;
      EXPECT_FALSE(fs::exists(out));
      break;
    case 3: {
      tally.by_outcome["refused"]++;
      const std::string msg = read(err);
      EXPECT_TRUE(msg.starts_with("docx-redact: ") && msg.size() > 20) << msg;
      EXPECT_FALSE(fs::exists(out));
      break;
    }
    default:
      ADD_FAILURE() << "docx-redact ended with status " << status << ": " << read(err);
  }
}

std::u32string strip_punct(std::u32string t) {
  auto punct = [](char32_t c) { return !platform::is_letter(c) && !(c >= U'0' && c <= U'9') && c != U'@'; };
  while (!t.empty() && punct(t.back())) t.pop_back();
  while (!t.empty() && punct(t.front())) t.erase(0, 1);
  return t;
}

bool capitalised_word(const std::u32string& t) {
  if (t.size() < 3 || !platform::is_upper(t[0])) return false;
  return std::all_of(t.begin() + 1, t.end(), [](char32_t c) { return platform::is_letter(c) && !platform::is_upper(c); });
}

bool long_word(const std::u32string& t) {
  return t.size() >= 8 && std::all_of(t.begin(), t.end(), [](char32_t c) { return platform::is_letter(c); });
}

// Values that really occur in the document: pairs of capitalised words (as a
// name would be), e-mail addresses, numbers of six digits or more, and a few
// long words, in any script.
Json values_of(const std::string& text) {
  Json items = Json::array();
  std::set<std::u32string> seen;
  int names = 0, mails = 0, numbers = 0, words = 0;
  auto add = [&](const std::u32string& v, const char* type, int& n, int cap) {
    if (n < cap && seen.insert(v).second) {
      items.push_back({{"text", platform::to_utf8(v)}, {"type", type}});
      ++n;
    }
  };
  const std::u32string all = platform::to_u32(text);
  std::size_t from = 0;
  while (from < all.size()) {
    std::size_t nl = all.find(U'\n', from);
    const std::u32string line = all.substr(from, nl == std::u32string::npos ? std::u32string::npos : nl - from);
    from = nl == std::u32string::npos ? all.size() : nl + 1;
    std::vector<std::u32string> toks;
    for (std::u32string_view w : platform::split_on_space(line)) toks.push_back(strip_punct(std::u32string(w)));
    for (std::size_t i = 0; i < toks.size(); ++i) {
      const std::u32string& t = toks[i];
      if (i + 1 < toks.size() && capitalised_word(t) && capitalised_word(toks[i + 1]))
        add(t + U" " + toks[i + 1], "OTHER", names, 8);
      if (t.find(U'@') != std::u32string::npos && t.find(U'.') != std::u32string::npos) add(t, "EMAIL", mails, 2);
      if (std::count_if(t.begin(), t.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; }) >= 6 &&
          std::all_of(t.begin(), t.end(), [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U'-' || c == U'/'; }))
        add(t, "OTHER", numbers, 3);
      if (long_word(t)) add(t, "OTHER", words, 3);
    }
  }
  return items;
}

fs::path corpus_dir() {
  if (const char* env = std::getenv("SIDECAR_CORPUS")) return fs::path(env) / "docx";
  return fs::path(SIDECAR_SOURCE_DIR) / ".." / "shared" / "corpus" / "docx";
}

}  // namespace

TEST(DocxSweep, EveryPackageTheTestsBuild) {
  readback::TempDir fixtures("docx_sweep"), work("docx_sweep");
  // The DOCX tests write each package they build into DOCX_FIXTURE_DIR.
  for (const char* t : {"docx_xml_test", "docx_scrub_test", "docx_redact_test", "docx_links_test", "docx_surfaces_test",
                        "docx_drawings_test"})
    readback::run("DOCX_FIXTURE_DIR=" + quoted(fixtures.path) + " " + kBin + "/" + t + " >/dev/null 2>&1");
  const Json items = Json::parse(R"([
    {"text": "Mira Tollan", "type": "PERSON"}, {"text": "Ben Vos", "type": "PERSON"},
    {"text": "Ivo Marsh", "type": "PERSON"}, {"text": "mira@example.com", "type": "EMAIL"},
    {"text": "mira.tollan@example.com", "type": "EMAIL"}, {"text": "0412 345 678", "type": "PHONE_NUMBER"},
    {"text": "Tollan Holdings Pty Ltd", "type": "ORGANIZATION"}])");
  Tally tally;
  int packages = 0;
  for (const auto& e : fs::directory_iterator(fixtures.path)) {
    ++packages;
    for (const char* mode : {"tag", "pseudo"}) redact_and_read_back(e.path(), items, mode, work.path, tally);
  }
  EXPECT_GT(packages, 30);
  std::printf("fixture packages: %d, runs: %s\n", packages, tally.summary().c_str());
}

TEST(DocxSweep, EveryRealWordFileOfTheCorpus) {
  const fs::path dir = corpus_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
  readback::TempDir work("docx_sweep");
  Tally tally;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".docx") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::string text;
    try {
      text = platform::to_utf8(engine::docx_text(read(f)));
    } catch (const engine::InvalidInput& e) {
      text.clear();  // the tool must refuse it with a message too
    }
    Json items = values_of(text);
    if (items.empty()) items = Json::parse(R"([{"text": "Mira Tollan", "type": "PERSON"}])");
    for (const char* mode : {"tag", "pseudo"}) redact_and_read_back(f, items, mode, work.path, tally);
  }
  std::printf("corpus files: %zu, runs: %s\n", files.size(), tally.summary().c_str());
  // Values taken from a file's own text are all redactable there: a withheld
  // copy means the redaction and the gate read a word differently (a lost copy).
  EXPECT_EQ(tally.by_outcome["withheld"], 0);
}
