/*
 * Pins down fake-data generation from the bottom up: the raw number stream, the day arithmetic,
 * the shape and range of drawn values, and the Australian word tables. Most generators get a seed
 * and a fixed reference date, so their draws repeat from run to run. Every draw moves its
 * generator on, so two generators agree only while they are asked for the same things in the same
 * order.
 */
#include "platform/fake_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake_data_au.h"

namespace platform {
namespace {

// Passed as the reference date, so that ages do not depend on the day the tests run.
constexpr Date kToday{2026, 12, 17};

// Takes the difference in years, less one if the birthday is still to come: born 2000-12-18, the
// age on 2026-12-17 is 26 - 1 = 25. A person born on 29 February turns a year older on 1 March in
// common years.
int age_on(const Date& born, const Date& day) {
  int age = day.year - born.year;
  if (day.month < born.month || (day.month == born.month && day.day < born.day)) --age;
  return age;
}

TEST(Rng, SequenceIsFixedBySeedAlone) {
  // mt19937_64 and seed_seq are specified to the bit, and below() is ours, so
  // these numbers hold on every standard library. A change here changes
  // every fake the product writes.
  Rng rng(42);
  std::vector<std::uint64_t> got;
  for (int i = 0; i < 8; ++i) got.push_back(rng.below(1000));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{662, 588, 740, 901, 508, 23, 645, 729}));
  // With a bound of 2^30 two different streams hardly ever agree by chance, as they might with a
  // small one.
  EXPECT_NE(Rng(42, 1).below(1u << 30), Rng(42, 0).below(1u << 30)) << "streams of one seed differ";
}

TEST(Rng, BoundedDrawsStayInRangeAndReachEveryValue) {
  Rng rng(7);
  for (std::uint64_t n : {1u, 2u, 3u, 10u, 37u}) {
    std::set<std::uint64_t> seen;
    // With 2000 draws, the chance of missing one of 37 values is practically nil.
    for (int i = 0; i < 2000; ++i) {
      const auto x = rng.below(n);
      ASSERT_LT(x, n);
      seen.insert(x);
    }
    EXPECT_EQ(seen.size(), n);
  }
  for (int i = 0; i < 1000; ++i) {
    const auto x = rng.between(-3, 3);
    ASSERT_GE(x, -3);
    ASSERT_LE(x, 3);
  }
  // A bound of zero leaves no value to draw; the call must still return, with 0.
  EXPECT_EQ(rng.below(0), 0u);
}

TEST(Calendar, DaysRoundTrip) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  // 30 * 365 days plus 7 leap days make 10957 up to 2000-01-01; 31 + 29 more reach 1 March.
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  EXPECT_EQ(civil_from_days(-1), (Date{1969, 12, 31}));
  // Runs from about 1860 to 2079, so it covers negative day numbers, the common year 1900 and the
  // leap year 2000.
  for (std::int64_t d = -40000; d < 40000; d += 97) EXPECT_EQ(days_from_civil(civil_from_days(d)), d);
}

TEST(FakeData, OnlyAustralianEnglish) {
  EXPECT_THROW(FakeData("en_US", 1), std::invalid_argument);
  EXPECT_NO_THROW(FakeData("en_AU", 1));
}

TEST(FakeData, EveryKindHasItsFormat) {
  const std::string state = "(NSW|VIC|QLD|WA|SA|TAS|ACT|NT)";
  struct Case {
    const char* kind;
    std::function<std::string(FakeData&)> draw;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"e-mail", [](FakeData& f) { return f.ascii_email(); }, R"([a-z0-9]+([._][a-z0-9]+)*@[a-z0-9-]+(\.[a-z]+)+)"},
      {"user name", [](FakeData& f) { return f.user_name(); }, R"([a-z][a-z0-9._]*[a-z0-9])"},
      {"url", [](FakeData& f) { return f.url(); }, R"(https?://(www\.)?[a-z0-9-]+(\.[a-z]+)+/[a-z.]*)"},
      {"ipv4", [](FakeData& f) { return f.ipv4(); }, R"((\d{1,3}\.){3}\d{1,3})"},
      {"ipv6", [](FakeData& f) { return f.ipv6(); }, R"([23][0-9a-f]{3}(:[0-9a-f]{1,4}){7})"},
      {"first name", [](FakeData& f) { return f.first_name(); }, R"([A-Z][a-z]+)"},
      {"company", [](FakeData& f) { return f.company_name(); },
       R"([A-Z][A-Za-z']+( [A-Z][A-Za-z']+| & [A-Z][A-Za-z']+| Pty Ltd| Ltd| Partners| & Sons)+)"},
      {"street address", [](FakeData& f) { return f.street_address(); },
       R"((\d+/|Unit \d+, )?\d+ [A-Z][a-z]+ [A-Z][a-z]+, [A-Z][a-z]+( [A-Z][a-z]+)* )" + state + R"( \d{4})"},
      {"city", [](FakeData& f) { return f.city(); }, R"([A-Z][a-z]+( [A-Z][a-z]+)*)"},
      {"state", [](FakeData& f) { return f.state_abbr(); }, state},
      {"country", [](FakeData& f) { return f.country(); }, R"([A-Z][A-Za-z-]+( [A-Za-z-]+)*)"},
  };
  // One generator serves the cases in turn, so adding or moving a case can change the values drawn
  // for those after it.
  FakeData fake("en_AU", 11, kToday);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::regex re(c.pattern);
    std::set<std::string> distinct;
    for (int i = 0; i < 500; ++i) {
      const std::string v = c.draw(fake);
      ASSERT_TRUE(std::regex_match(v, re)) << v;
      // The bytes are read as unsigned char, since a signed char of 0x80 or more would be negative
      // and pass.
      for (unsigned char ch : v) ASSERT_LT(ch, 0x80) << v;
      distinct.insert(v);
    }
    // The state pattern allows just eight values, so for that kind all of them must turn up.
    EXPECT_GE(distinct.size(), 8u) << "a kind must vary";
  }
}

TEST(FakeData, Ipv4IsPublicUnicast) {
  FakeData fake("en_AU", 3, kToday);
  for (int i = 0; i < 3000; ++i) {
    const std::string ip = fake.ipv4();
    int a, b, c, d;
    ASSERT_EQ(std::sscanf(ip.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d), 4) << ip;
    // Leaves out 0, private 10, loopback 127 and everything from multicast 224 up; the next two
    // checks cover the other private ranges.
    EXPECT_TRUE(a >= 1 && a <= 223 && a != 10 && a != 127) << ip;
    EXPECT_FALSE(a == 192 && b == 168) << ip;
    EXPECT_FALSE(a == 172 && b >= 16 && b <= 31) << ip;
    EXPECT_TRUE(b <= 255 && c <= 255 && d >= 1 && d <= 254) << ip;
  }
}

TEST(FakeData, BirthDatesGiveAgesInRange) {
  // A leap day as reference date exercises the 29 February fallback.
  for (const Date today : {kToday, Date{2024, 2, 29}, Date{2025, 1, 1}}) {
    FakeData fake("en_AU", 5, today);
    int youngest = 200, oldest = -1;
    for (int i = 0; i < 5000; ++i) {
      const Date born = fake.date_of_birth();
      // An impossible date such as 30 February would come back from its day number as a different
      // date in March.
      ASSERT_EQ(civil_from_days(days_from_civil(born)), born) << "a real calendar date";
      const int age = age_on(born, today);
      youngest = std::min(youngest, age);
      oldest = std::max(oldest, age);
    }
    // The default range includes both limits, and 5000 draws must reach each of them.
    EXPECT_EQ(youngest, 18);
    EXPECT_EQ(oldest, 90);
    // Equal limits leave a single year of valid dates. For 2026-12-17 these are 2007-12-18 to
    // 2008-12-17; one day outside gives 19 or 17.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(age_on(fake.date_of_birth(18, 18), today), 18);
  }
}

TEST(FakeData, SameSeedSameSequenceWhateverElseDraws) {
  FakeData a("en_AU", 99, kToday), b("en_AU", 99, kToday), other("en_AU", 99, kToday);
  for (int i = 0; i < 200; ++i) {
    // Draws on a third generator must not disturb a and b, which they would if generators shared a
    // source.
    other.street_address();
    ASSERT_EQ(a.company_name(), b.company_name());
    ASSERT_EQ(a.ascii_email(), b.ascii_email());
    ASSERT_EQ(a.date_of_birth(), b.date_of_birth());
  }
  FakeData c("en_AU", 100, kToday);
  c.seed(99);
  FakeData d("en_AU", 99, kToday);
  EXPECT_EQ(c.url(), d.url()) << "seed() restarts the stream";
}

TEST(FakeAuTables, AreLargeDistinctAndConsistent) {
  EXPECT_GE(fake_au::kFirstNames.size(), 300u);
  EXPECT_GE(fake_au::kSurnames.size(), 200u);
  EXPECT_GE(fake_au::kStreetNames.size(), 100u);
  EXPECT_GE(fake_au::kSuburbs.size(), 150u);
  EXPECT_GE(fake_au::kCountries.size(), 190u);
  for (auto table : {fake_au::kFirstNames, fake_au::kSurnames, fake_au::kStreetNames, fake_au::kCountries,
                     fake_au::kTrades}) {
    std::set<std::string_view> seen;
    for (std::string_view v : table) EXPECT_TRUE(seen.insert(v).second) << "duplicate " << v;
  }
  // A postcode's leading digits belong to its state (ACT uses 26xx and 29xx).
  for (const fake_au::Suburb& s : fake_au::kSuburbs) {
    SCOPED_TRACE(std::string(s.name));
    // An ASSERT, because the indexing and substr calls below rely on the length.
    ASSERT_EQ(s.postcode.size(), 4u);
    const char d = s.postcode[0];
    const std::string_view st = s.state;
    const bool ok = (st == "NSW" && d == '2') || (st == "VIC" && d == '3') || (st == "QLD" && d == '4') ||
                    (st == "SA" && d == '5') || (st == "WA" && d == '6') || (st == "TAS" && d == '7') ||
                    (st == "NT" && s.postcode.substr(0, 2) == "08") ||
                    (st == "ACT" && (s.postcode.substr(0, 2) == "26" || s.postcode.substr(0, 2) == "29"));
    EXPECT_TRUE(ok) << s.state << " " << s.postcode;
  }
}

}  // namespace
}  // namespace platform
