/*
 * Checks how labelled documents become chat-style training examples. Gold spans are cut to the
 * chunks that hold them, each chunk becomes a system, user and assistant message, and build()
 * shares the examples between training and validation by source document. The label tables are
 * tested on their own, since they decide which types reach an example at all. The last test runs
 * the ft-export program on a small JSON file and compares its output with a line built in process,
 * so the program and the library have to agree byte for byte.
 */
#include "engine/ft/ft_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "engine/ft/ft_format.h"
#include "engine/ft/ft_labels.h"
#include "platform/unicode.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Puts the entities into one string in their order, so that a test compares text, type, order and
// number at once.
std::string render(const std::vector<Entity>& es) {
  std::string out;
  for (const auto& e : es) out += "[" + e.text + " " + e.type + "]";
  return out;
}

TEST(ChunkEntities, SpansBelongToChunksThatHoldThemWhole) {
  // The 30 letters at 950 to 980 lie inside both chunks tried below. The address from 850 to 1250
  // lies in neither: it ends after 1200, where the first chunk stops, and begins before 900, where
  // the second starts. It is left out, not cut short.
  std::u32string text(1300, U'x');
  text.replace(950, 30, std::u32string(30, U'A'));
  const std::vector<GoldSpan> gold = {{950, 980, "PERSON"}, {850, 1250, "ADDRESS"}};
  EXPECT_EQ(render(chunk_entities(text, gold, 0, 1200)), "[" + std::string(30, 'A') + " PERSON]");
  EXPECT_EQ(render(chunk_entities(text, gold, 900, 1300)), "[" + std::string(30, 'A') + " PERSON]");
}

TEST(ChunkEntities, OneEntityPerSurfaceAndUnknownBucketsAreOther) {
  const std::u32string text = U"Mira met Mira on 1 May";
  // The second "Mira" is dropped because the same text was already taken as PERSON, whatever its
  // own label says. QUASI is not a known bucket and becomes OTHER, and the empty span 5 to 5 gives
  // nothing.
  const std::vector<GoldSpan> gold = {{0, 4, "PERSON"}, {9, 13, "ADDRESS"}, {17, 22, "QUASI"}, {5, 5, "PERSON"}};
  EXPECT_EQ(render(chunk_entities(text, gold, 0, text.size())), "[Mira PERSON][1 May OTHER]");
}

TEST(BaseId, VariantsShareTheirSource) {
  struct Case { const char* id; const char* want; };
  // The suffixes -upper, -lower, -title and -sub with a number are removed from the end,
  // repeatedly if several are stacked. "doc-sub" has no number and "a-b" no known suffix, so both
  // stay whole.
  const Case cases[] = {{"doc7", "doc7"}, {"doc7-upper", "doc7"}, {"doc7-sub2-lower", "doc7"},
                        {"doc7-lower-sub12-title", "doc7"}, {"doc-sub", "doc-sub"}, {"a-b", "a-b"}};
  for (const Case& c : cases) EXPECT_EQ(base_id(c.id), c.want) << c.id;
}

TEST(Example, LineFormatIsPinned) {
  const std::string line = example_line(example(U"Zoë", {{"Zoë", "PERSON"}}));
  // The assistant's content is itself JSON inside a JSON string, hence the escaped quotes. The
  // blanks after commas and colons are part of the expected format in both layers.
  const std::string want =
      std::string(R"({"messages": [{"role": "system", "content": "You are a precise PII detector for documents."}, )") +
      R"({"role": "user", "content": )" + nlohmann::json(user_message("Zoë")).dump() + "}, " +
      R"({"role": "assistant", "content": "{\"entities\": [{\"text\": \"Zoë\", \"type\": \"PERSON\"}]}"}]})";
  EXPECT_EQ(line, want);
  EXPECT_NE(line.find("Zoë"), std::string::npos);  // non-ASCII written as itself
  // A chunk without entities still gets an answer, an empty list, and not an empty message.
  EXPECT_NE(example_line(example(U"x", {})).find(R"("content": "{\"entities\": []}")"), std::string::npos);
}

LabelledDoc doc(std::string id, std::u32string text, std::vector<GoldSpan> gold = {}) {
  return LabelledDoc{std::move(id), std::move(text), std::move(gold)};
}

TEST(Build, SplitsBySourceDocumentAndCapsEmptyExamples) {
  std::vector<LabelledDoc> docs;
  docs.push_back(doc("d0", U"empty one"));
  docs.push_back(doc("d0-upper", U"EMPTY ONE"));
  // Seven is the smallest number that lets a second empty example in: 0.15 x 7 is 1.05, above the
  // one already exported, while six would give 0.9.
  for (int i = 1; i <= 7; ++i) docs.push_back(doc("d" + std::to_string(i), U"Mira", {{0, 4, "PERSON"}}));
  docs.push_back(doc("d8", U"empty two"));
  ExportResult r = build(docs, {});
  // d0 is the first source: validation, with its variant. The first empty chunk is
  // exported; the second empty is refused (1 < 0.15 x 0); the third comes after
  // seven non-empty ones (1 < 1.05).
  ASSERT_EQ(r.valid.size(), 1u);
  // The seven "Mira" documents and d8. The variant d0-upper appears in neither split, because its
  // empty chunk was refused.
  EXPECT_EQ(r.train.size(), 8u);
  EXPECT_NE(example_line(r.train.back()).find("empty two"), std::string::npos);
}

TEST(Build, LowerCaseKeepsDocumentsWhoseLengthWouldShift) {
  std::vector<LabelledDoc> docs = {doc("a", U"Mira Tollan", {{0, 4, "PERSON"}}),
                                   doc("b", U"\u0130stanbul Mira", {{10, 14, "PERSON"}})};
  ExportSettings s;
  s.lower = true;
  ExportResult r = build(docs, s);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "FT_LOWER: lowercased 1/2 docs (1 kept cased \u2014 length-shift guard)");
  // Document a is the first source and so goes to validation, which leaves b for training.
  EXPECT_NE(example_line(r.valid[0]).find("mira tollan"), std::string::npos);
  EXPECT_NE(example_line(r.train[0]).find("\u0130stanbul Mira"), std::string::npos);
}

// Two outcomes need to be kept apart: nullopt means the label is left out on purpose, as for
// "date" or "AGE", while an unlisted or absent label falls back to OTHER. Most lookups here accept
// either case, but redact_type does not: "address" finds nothing.
TEST(Labels, Crosswalks) {
  EXPECT_EQ(ai4_train_bucket("city"), "ADDRESS");
  EXPECT_EQ(ai4_train_bucket("date"), std::nullopt);
  EXPECT_EQ(ai4_train_bucket("GIVENNAME2"), "PERSON");
  EXPECT_EQ(ai4_train_bucket("SOMETHING"), "OTHER");
  EXPECT_EQ(ai4_train_bucket(std::nullopt), "OTHER");
  EXPECT_EQ(fourb_type_to_bucket("AGE"), std::nullopt);
  EXPECT_EQ(fourb_type_to_bucket("iban_or_swift"), "FIN_ACCT");
  EXPECT_EQ(bucket("First_Name"), "PERSON");
  EXPECT_EQ(scope("company"), "ORG");
  EXPECT_EQ(scope("unlisted"), "CORE");
  EXPECT_EQ(redact_type("ADDRESS"), "STREET_ADDRESS");
  EXPECT_EQ(redact_type("address"), std::nullopt);
  using T = std::optional<std::tuple<long long, long long, std::string>>;
  // A gold entry is start, end and label, with an optional scope as fourth element. The label
  // comes back in upper case; an entry whose scope is ORG is dropped, while ORG_PRIVATE with scope
  // CORE is kept.
  EXPECT_EQ(gold_to_target(nlohmann::json::parse(R"([1, 5, "email"])")), T(std::make_tuple(1, 5, "EMAIL")));
  EXPECT_EQ(gold_to_target(nlohmann::json::parse(R"([1, 5, "date"])")), std::nullopt);
  EXPECT_EQ(gold_to_target(nlohmann::json::parse(R"([1, 5, "ORG_PRIVATE", "CORE"])")),
            T(std::make_tuple(1, 5, "ORG_PRIVATE")));
  EXPECT_EQ(gold_to_target(nlohmann::json::parse(R"([1, 5, "ORG", "ORG"])")), std::nullopt);
  EXPECT_EQ(target_labels().size(), 10u);
}

// The tool writes beside itself, so the test runs a copy in a temporary folder.
TEST(FtExportTool, WritesBothSplitsAndReports) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("ft_export_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(SIDECAR_BIN_DIR) / "ft-export", dir / "ft-export", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "ft_train_docs.json")
      << R"([{"id": "a", "text": "Mira Tollan paid.", "gold": [[0, 11, "PERSON"]]},
             {"id": "b", "text": "Call 0412 345 678.", "gold": [[5, 17, "PHONE"]]}])";
  // Starting from / shows that the output location does not depend on the working directory.
  // Unsetting the four variables keeps settings of the caller's environment from changing the
  // chunks or the input.
  const std::string cmd = "cd / && env -u FT_DOCS -u FT_LOWER -u CHUNK_SIZE -u OVERLAP " + (dir / "ft-export").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose gives a wait status, which is 0 only when the tool ended normally with exit status 0.
  ASSERT_EQ(::pclose(p), 0) << out;
  // Document a is the first source and becomes the validation example, b the training one, each
  // with its single entity. The report names train first.
  EXPECT_EQ(out, "train: 1 examples, 1 entities, 0 empty -> " + (dir / "data" / "train.jsonl").string() + "\n" +
                 "valid: 1 examples, 1 entities, 0 empty -> " + (dir / "data" / "valid.jsonl").string() + "\n");
  std::ifstream in(dir / "data" / "valid.jsonl");
  std::stringstream ss;
  ss << in.rdbuf();
  // The file must hold exactly one line with its line feed, the same as the library produces for
  // this text.
  EXPECT_EQ(ss.str(), example_line(example(U"Mira Tollan paid.", {{"Mira Tollan", "PERSON"}})) + "\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace engine
