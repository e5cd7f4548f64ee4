/*
 * Checks that parse_int takes surrounding blanks and a sign but gives nullopt for empty text,
 * trailing characters, a lone sign and a number too large for long long.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ParseInt, AcceptsOnlyWholeDecimalNumbers) {
  struct Case { const char* text; std::optional<long long> want; };
  const Case cases[] = {
      {"1000", 1000}, {" 1000 ", 1000}, {"-3", -3}, {"+7", 7},
      {"", std::nullopt}, {"   ", std::nullopt}, {"12a", std::nullopt},
      {"1.5", std::nullopt}, {"-", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_int(c.text), c.want);
  }
}

}  // namespace
}  // namespace platform
