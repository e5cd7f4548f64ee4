// The user's own additions and exceptions of `sidecar redact` (--add,
// --keep) as a change to the items a run applies. The options themselves are
// exercised against the real binary in tests/e2e/cli_test.cpp.
#include "sidecar/cli_options.h"

#include <gtest/gtest.h>

namespace sidecar {
namespace {

std::string render(const Json& items) {
  std::string out;
  for (const Json& it : items) out += (out.empty() ? "" : " | ") + it["text"].get<std::string>() + ":" + it["type"].get<std::string>();
  return out;
}

TEST(CliOptions, AddedValuesSplitAtTheirLastColonOnlyBeforeATypeName) {
  struct Case {
    std::string arg, value, type;
  };
  const Case cases[] = {
      {"Kestrel", "Kestrel", "OTHER"},
      {"Kestrel:project", "Kestrel", "PROJECT"},
      {"Mira Tollan:PERSON", "Mira Tollan", "PERSON"},
      {"a:b:EMAIL", "a:b", "EMAIL"},
      {"https://example.org/x", "https://example.org/x", "OTHER"},  // "//example..." is no type name
      {"10:30", "10:30", "OTHER"},                                  // nor is "30"
      {":PERSON", ":PERSON", "OTHER"},                              // no value before the colon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(split_added(c.arg), std::make_pair(c.value, c.type));
  }
}

TEST(CliOptions, KeptValuesDropTheirItemsAndAddedOnesFollow) {
  const Json detected = Json::parse(R"([{"text": "Acme Pty Ltd", "type": "ORGANIZATION"},
    {"text": "acme", "type": "ORGANIZATION"}, {"text": " Mira Tollan ", "type": "PERSON"},
    {"text": "Acme Pty Ltd, Sydney", "type": "ADDRESS"}, {"text": "0412 345 678", "type": "PHONE_NUMBER"}])");
  EXPECT_FALSE(amend_items({}, {}));
  // A kept value takes its items and those inside it, in any case; an item
  // that holds more than the kept value stays.
  EXPECT_EQ(render(amend_items({{"Kestrel", "PROJECT"}}, {"ACME PTY LTD", "mira tollan"})(detected)),
            "Acme Pty Ltd, Sydney:ADDRESS | 0412 345 678:PHONE_NUMBER | Kestrel:PROJECT");
  EXPECT_EQ(render(amend_items({{"x", "OTHER"}}, {})(Json::array())), "x:OTHER");
}

}  // namespace
}  // namespace sidecar
