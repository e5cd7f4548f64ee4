// The union of fresh detection: the student model's items, then the tagger's,
// then the nets' and the organisation detector's; and what load_detectors
// loads for each setting.
#include "engine/detect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exact_find.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace engine {
namespace {

const std::string kModel = std::string(SIDECAR_SOURCE_DIR) + "/models/tagger/tagger.bin";

// A student that proposes one fixed value for every chunk.
class Scripted : public StudentRuntime {
 public:
  std::string generate(const std::vector<platform::ChatMessage>&, int) override {
    ++calls;
    return R"({"entities": [{"text": "Zanzibar Quill", "type": "PERSON"}]})";
  }
  int calls = 0;
};

std::string render(const std::vector<ProposalItem>& items) {
  std::string out;
  for (const auto& it : items) out += it.text + "=" + it.type.value_or("") + "; ";
  return out;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every hit of asking the text once per value, sorted and without repeats.
std::vector<std::pair<std::size_t, std::size_t>> one_by_one(std::u32string_view text,
                                                            const std::vector<std::u32string>& needles) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const std::u32string& v : needles)
    if (!v.empty())
      for (std::size_t p = text.find(v); p != std::u32string_view::npos; p = text.find(v, p + 1))
        out.push_back({p, p + v.size()});
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(ExactOccurrences, AgreesWithAskingForEachValueAlone) {
  struct Case {
    const char* text;
    std::vector<const char*> needles;
  } cases[] = {
      {"aaaa", {"aa", "a", "aaaa", "aaaaa"}},  // overlapping, and longer than the text
      {"IBAN GB82 WEST 1234 and GB82 WEST 1234.", {"GB82 WEST 1234", "GB82 WEST 1234", "", "1234"}},
      {"", {"x"}},
      {"Mira Tollan \u00e9t\u00e9 \u00e9t\u00e9", {"\u00e9t\u00e9", "Tollan", "tollan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::u32string> needles;
    for (const char* n : c.needles) needles.push_back(platform::to_u32(n));
    const std::u32string text = platform::to_u32(c.text);
    EXPECT_EQ(exact_occurrences(text, needles), one_by_one(text, needles));
  }
  // Random texts over a small alphabet, where hits crowd and hashes are put to work.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::u32string text;
    for (int i = 0, n = int(rng() % 300); i < n; ++i) text += char32_t(U'a' + rng() % 3);
    std::vector<std::u32string> needles;
    for (int i = 0, n = int(rng() % 20); i < n; ++i) {
      std::u32string v;
      for (int j = 0, m = 1 + int(rng() % 6); j < m; ++j) v += char32_t(U'a' + rng() % 3);
      needles.push_back(v);
    }
    ASSERT_EQ(exact_occurrences(text, needles), one_by_one(text, needles)) << platform::to_utf8(text);
  }
}

TEST(FreshItems, StudentThenTaggerThenNetsThenOrganisations) {
  const std::u32string text = platform::to_u32(
      "Dear Mr John A Citizen,\nDate of birth: 14/02/1978   TFN 123 456 782\n"
      "Paid by Harbourside Plumbing Pty Ltd, email j.citizen@gmail.com.\n");
  auto student = std::make_shared<Scripted>();
  Detectors d{Student{student, student}, Tagger::load(kModel)};
  const auto all = fresh_items(d, text);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().text, "Zanzibar Quill");  // the student's items come first
  EXPECT_EQ(student->calls, 1);

  // Without the student: the tagger's items, then exactly what the nets and
  // the organisation detector give alone.
  Detectors no_student{Student{}, d.tagger};
  Detectors nets_only{};
  const auto without_student = fresh_items(no_student, text);
  const auto rest = fresh_items(nets_only, text);
  ASSERT_FALSE(rest.empty());  // the TFN, the e-mail and the Pty Ltd
  ASSERT_GT(without_student.size(), rest.size());
  const std::vector<ProposalItem> tail(without_student.end() - static_cast<std::ptrdiff_t>(rest.size()),
                                       without_student.end());
  EXPECT_EQ(render(tail), render(rest));
  EXPECT_EQ(render(all), "Zanzibar Quill=PERSON; " + render(without_student));
  // The tagger's part: the name is the tagger's alone; a text the nets also
  // propose is left to the nets (their type is the better one).
  const std::string tagger_part = render(
      std::vector<ProposalItem>(without_student.begin(), without_student.end() - static_cast<std::ptrdiff_t>(rest.size())));
  EXPECT_NE(tagger_part.find("John A Citizen=PERSON"), std::string::npos) << tagger_part;
  EXPECT_EQ(tagger_part.find("j.citizen@gmail.com="), std::string::npos) << tagger_part;
}

// A tagged span that overlaps a net value in part is widened over it, so
// that no part of the net value can stay visible.
TEST(FreshItems, TaggedSpansAreWidenedOverNetValues) {
  const auto tagger = Tagger::load(kModel);
  const std::u32string text = platform::to_u32("Card 4111 1111 1111 1111 paid $168.82 to Harbour Freight Pty Ltd.\n");
  const auto items = tagger_items(*tagger, text, {}, {{5, 24}});
  for (const auto& it : items) {
    const std::u32string v = platform::to_u32(it.text);
    const std::size_t p = text.find(v);
    ASSERT_NE(p, std::u32string::npos) << it.text;
    const bool overlaps = p < 24 && 5 < p + v.size();
    if (overlaps) EXPECT_TRUE(p <= 5 && p + v.size() >= 24) << it.text;
  }
}

// Fresh detection without a student model, then the splice: labelled numbers
// go whatever their check digits say, and the label's words, brackets and
// colons stay in the copy (the tagger used to take "(" and ")" into the value
// and the label for a value of its own).
TEST(FreshItems, LabelledValuesGoAndTheLabelsPunctuationStays) {
  struct Case {
    std::string_view name, text;
    std::vector<std::string_view> gone;
  };
  const Case kCases[] = {
      {"TFN in brackets", "Your tax file number (TFN) 152 350 866 is on file.", {"152 350 866"}},
      {"TFN in brackets, a letter around it",
       "Contact tuğçe528@bigpond.com today.\nYour tax file number (TFN) 152 350 866 is on file.\nTFN: 123456782\n",
       {"152 350 866", "123456782"}},
      {"TFN in a form's left column", "Your tax file number (TFN) 168960418   SUNNYBANK QLD 4109\n",
       {"168960418"}},
      {"TFN in brackets, check fails", "Your tax file number (TFN) 152 350 867 is on file.", {"152 350 867"}},
      {"TFN after a colon", "TFN: 123456782\nTFN: 123456789\n", {"123456782", "123456789"}},
      {"ABN, Medicare and card, checks fail",
       "ABN (business): 12 345 678 901\nMedicare no.: 2123 45670 2\nCard number: 4111 1111 1111 1112\n",
       {"12 345 678 901", "2123 45670 2", "4111 1111 1111 1112"}},
      {"ACN, check fails", "Trustee company (ACN) 123 456 789 signs.", {"123 456 789"}},
      {"labels alone", "Your TFN/ABN has been quoted.\nHIN: X1614005796\n", {"X1614005796"}},
  };
  const Detectors d{Student{}, Tagger::load(kModel)};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::u32string text = platform::to_u32(c.text);
    const std::string out = platform::to_utf8(apply_redaction({{fresh_items(d, text)}}, text).text);
    for (std::string_view v : c.gone) EXPECT_EQ(out.find(v), std::string::npos) << v << " in " << out;
    // The labels themselves stay: the tagger took 'TFN' for an e-mail or a username.
    for (std::string_view label : {"TFN", "ABN", "HIN"})
      if (c.text.find(label) != std::string_view::npos)
        EXPECT_NE(out.find(label), std::string::npos) << label << " in " << out;
    for (char p : std::string_view("():"))
      EXPECT_EQ(std::count(out.begin(), out.end(), p), std::count(c.text.begin(), c.text.end(), p))
          << "'" << p << "' in " << out;
  }
}

// A tagged address that covers part of a locality line is widened over it:
// the tagger left the postcode ('[STREET_ADDRESS] 2021') or the suburb
// ('DUBBO [STREET_ADDRESS]') of these address blocks visible.
TEST(FreshItems, AddressesCoverTheirWholeLocalityLine) {
  const Detectors d{Student{}, Tagger::load(kModel)};
  const std::u32string text = platform::to_u32(
      "Computershare\n\nJAYADI V BARTON\n77 AGUILERA DR\nPADDINGTON NSW 2021\n\n"
      "HOLDER IDENTIFICATION NUMBER (HIN): X1614005796\n\n"
      "GÖNEN J VAN DER SEGARRA\nLOCKED BAG 68\nDUBBO NSW 2830\n");
  const std::string out = platform::to_utf8(apply_redaction({{fresh_items(d, text)}}, text).text);
  for (std::string_view v : {"PADDINGTON", "2021", "DUBBO", "2830"})
    EXPECT_EQ(out.find(v), std::string::npos) << v << " in " << out;
  // Without a tagged address around it, a locality alone is left to the models.
  EXPECT_TRUE(fresh_items(Detectors{}, U"Sydney NSW 2000").empty());
}

TEST(LoadDetectors, TaggerByDefaultStudentWhenGivenOrTaggerOff) {
  ScopedEnv path("PII_TAGGER_PATH", kModel.c_str());
  {
    ScopedEnv model("FT_MODEL", nullptr);
    ScopedEnv on("PII_TAGGER", nullptr);
    const Detectors d = load_detectors();
    EXPECT_TRUE(d.tagger);
    EXPECT_FALSE(d.student.model);
  }
  {
    // A student model that was asked for and fails fails the load, tagger or not.
    ScopedEnv model("FT_MODEL", "/nonexistent/student");
    ScopedEnv on("PII_TAGGER", nullptr);
    EXPECT_THROW(load_detectors(), ModelLoadError);
  }
  {
    // With the tagger off and no student model there is nothing to run.
    ScopedEnv model("FT_MODEL", nullptr);
    ScopedEnv off("PII_TAGGER", "0");
    EXPECT_THROW(load_detectors(), ModelLoadError);
  }
  {
    ScopedEnv model("FT_MODEL", nullptr);
    ScopedEnv bad("PII_TAGGER_PATH", "/nonexistent/tagger.bin");
    EXPECT_THROW(load_detectors(), TaggerLoadError);
  }
}

}  // namespace
}  // namespace engine
