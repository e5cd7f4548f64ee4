/*
 * Checks how redaction requests are prepared and how failures are reported: items are normalised,
 * the list of types to skip is validated, skipped items are split from the rest, and an exception
 * is turned into a JSON payload. Inputs are written as JSON literals and results are compared as
 * whole values, so an extra field or a changed order of items fails too.
 */
#include "sidecar/redact_text.h"

#include <gtest/gtest.h>

#include "engine/errors.h"

namespace sidecar {
namespace {

Json j(const char* text) { return Json::parse(text); }

TEST(CleanItems, KeepsTextAndTypeOnly) {
  // Empty, null, zero and absent texts drop the item, while the number 4111 becomes a string. An
  // absent type gives OTHER, but an explicit null gives "None".
  EXPECT_EQ(clean_items(j(R"([{"text": "Mira", "x": 1}, {"text": ""}, {"text": null}, {"text": 0},
                              {"text": 4111, "type": "FIN"}, {"type": "PERSON"}, {"text": "Zed", "type": null}])")),
            j(R"([{"text": "Mira", "type": "OTHER"}, {"text": "4111", "type": "FIN"}, {"text": "Zed", "type": "None"}])"));
}

TEST(ParseSkip, ShortListsOfNames) {
  EXPECT_EQ(parse_skip(Json()), std::set<std::string>{});
  EXPECT_EQ(parse_skip(j(R"(["person", "Email"])")), (std::set<std::string>{"EMAIL", "PERSON"}));
  // The third entry has 41 code points, one more than the longest accepted name.
  for (const char* bad : {R"("PERSON")", R"([1])", R"(["é123456789012345678901234567890123456789x"])"}) {
    try {
      parse_skip(j(bad));
      ADD_FAILURE() << bad;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), 422);
      EXPECT_EQ(e.detail(), "skip_types must be a short list of type names");
    }
  }
  // 40 characters count code points, not bytes.
  EXPECT_EQ(parse_skip(Json::array({std::string(38, 'A') + "éé"})).size(), 1u);
}

TEST(SplitSkipped, KeptListYieldsToOtherTypes) {
  const Json items = j(R"([{"text": "Mira", "type": "person"}, {"text": "Mira", "type": "OTHER"},
                           {"text": "Zed", "type": "PERSON"}, {"text": "Zed", "type": "PERSON"},
                           {"text": "", "type": "PERSON"}, {"text": "x@y.z", "type": "EMAIL"}])");
  // The type "person" matches PERSON despite its case. Mira is also listed as OTHER, so she stays
  // in items and is left off the kept list; the two Zed entries collapse into one.
  SkipSplit s = split_skipped(items, {"PERSON"});
  EXPECT_EQ(s.items, j(R"([{"text": "Mira", "type": "OTHER"}, {"text": "x@y.z", "type": "EMAIL"}])"));
  EXPECT_EQ(kept_list(s.skipped, s.items), j(R"([{"text": "Zed", "type": "PERSON"}])"));
  EXPECT_EQ(split_skipped(items, {}).items, items);
}

TEST(InternalError, NamesTheKindNeverTheMessage) {
  auto payload = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      // internal_error takes no argument and reports on the exception being handled, so it has to
      // be called inside the handler.
      return internal_error();
    }
    return Json();
  };
  Json p = payload([] { throw engine::IntegrityError("lines 40->41"); });
  EXPECT_EQ(p["detail"], "IntegrityError: lines 40->41");
  EXPECT_EQ(p["code"], "internal");
  EXPECT_EQ(p["error"], std::string(INTERNAL_MSG));
  p = payload([] { throw std::runtime_error("/home/mira/secret.pdf"); });
  EXPECT_EQ(p["detail"], "runtime_error");
}

}  // namespace
}  // namespace sidecar
