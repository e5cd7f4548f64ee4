#include "engine/pseudonym.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unicode.h"

namespace engine::pseudonym {
namespace {

constexpr platform::Date kToday{2026, 12, 17};

Replacer::Options pseudo_options(std::vector<std::string> avoid = {}, std::uint64_t seed = kDefaultSeed) {
  Replacer::Options o;
  o.mode = "pseudo";
  o.avoid = std::move(avoid);
  o.seed = seed;
  o.today = kToday;
  return o;
}

std::string lower(const std::string& s) { return platform::lower(std::string_view(s)); }
bool is_tag(const std::string& s) { return !s.empty() && s.front() == '[' && s.back() == ']'; }
bool matches(const std::string& s, const std::string& pattern) { return std::regex_match(s, std::regex(pattern)); }

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

TEST(Replacer, TagsOutsidePseudoModeAndForBlankValues) {
  Replacer tags;
  EXPECT_EQ(tags("Mira Tollan", "PERSON"), "[PERSON]");
  Replacer::Options o;
  o.mode = "fake";
  Replacer other(std::move(o));
  EXPECT_EQ(other("0412 345 678", "PHONE_NUMBER"), "[PHONE_NUMBER]");
  Replacer r(pseudo_options());
  EXPECT_EQ(r("  \t\n ", "EMAIL"), "[EMAIL]");
  EXPECT_EQ(r("", "PERSON"), "[PERSON]");
}

TEST(Replacer, SameValueSameFakeAndNoSharedDrawnFakes) {
  Replacer r(pseudo_options());
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Mira Tollan", "PERSON"},         {"mira.tollan@example.org", "EMAIL"}, {"0412 345 678", "PHONE_NUMBER"},
      {"Harbour Freight Pty Ltd", "ORGANIZATION"}, {"Parramatta", "CITY"}, {"12/03/1984", "DATE_OF_BIRTH"},
      {"10.1.2.3", "IP_ADDRESS"},         {"mtollan", "USERNAME"},             {"X-77 green", "OTHER"},
  };
  std::map<std::string, std::string> owner;  // lower-cased fake -> value
  for (const auto& [value, type] : values) {
    SCOPED_TRACE(value);
    const std::string fake = r(value, type);
    ASSERT_FALSE(is_tag(fake)) << fake;
    EXPECT_EQ(r(value, type), fake);
    EXPECT_EQ(r("  " + value + " ", type), fake) << "values are trimmed";
    EXPECT_TRUE(owner.emplace(lower(fake), value).second) << fake << " already given to " << owner[lower(fake)];
  }
  // Net addresses and words are keyed case-insensitively, numbers exactly.
  EXPECT_EQ(r("MIRA.TOLLAN@EXAMPLE.ORG", "EMAIL"), r("mira.tollan@example.org", "EMAIL"));
  EXPECT_EQ(r("PARRAMATTA", "CITY"), r("Parramatta", "CITY"));
  EXPECT_NE(r("0412345678", "PHONE_NUMBER"), r("0412 345 678", "PHONE_NUMBER"));
}

TEST(Replacer, PersonNamesMapTokenByToken) {
  Replacer r(pseudo_options());
  const std::string full = r("Mira Tollan", "PERSON");
  ASSERT_TRUE(matches(full, "[A-Z][a-z]+ [A-Z][a-z]+")) << full;
  const std::string first = full.substr(0, full.find(' '));
  const std::string last = full.substr(full.find(' ') + 1);
  EXPECT_EQ(r("Tollan", "PERSON"), last);
  EXPECT_EQ(r("Mira", "PERSON"), first);
  EXPECT_EQ(r("Dr Mira Tollan", "PERSON"), "Dr " + full);
  EXPECT_EQ(r("MIRA TOLLAN", "PERSON"), platform::upper(std::string_view(full)));
  EXPECT_EQ(r("Tollan, Mira", "PERSON"), last + ", " + first);
  // Every token, surname or given name, gets a first name; a hyphenated or
  // apostrophised name is one token.
  const std::string odd = r("Anne-Marie O'Connell", "PERSON");
  EXPECT_TRUE(matches(odd, "[A-Z][a-z]+ [A-Z][a-z]+")) << odd;
  // Digits in a name are shape-matched and consistent.
  const std::string numbered = r("Mira Tollan 2041", "PERSON");
  EXPECT_TRUE(matches(numbered, full + R"( \d{4})")) << numbered;
  EXPECT_EQ(r("Mira Tollan 2041", "PERSON"), numbered);
  EXPECT_EQ(numbered.find("2041"), std::string::npos);
}

TEST(Replacer, NumbersKeepTheirLayout) {
  struct Case { const char* type; const char* value; const char* shape; };
  const Case cases[] = {
      {"PHONE_NUMBER", "0412 345 678", R"(\d{4} \d{3} \d{3})"},
      {"PHONE_NUMBER", "+61 (2) 9876-5432", R"(\+\d{2} \(\d\) \d{4}-\d{4})"},
      {"REFERENCE_NUMBER", "INV-20931", R"(INV-\d{5})"},
      {"DRIVERS_LICENSE", "NT9876543-001", R"(NT\d{7}-\d{3})"},
      {"POSTCODE", "SW1A 1AA", R"([A-Z]{2}\d[A-Z] \d[A-Z]{2})"},
      {"AGE", "47", R"(\d\d)"},
      // A name inside a number is neither a label nor a glued code.
      {"PHONE_NUMBER", "Mira 0412 345 678", R"([A-Z][a-z]{3} \d{4} \d{3} \d{3})"},
      {"IBAN_OR_SWIFT", "GB82 WEST 1234 5698 7654 32", R"(GB\d\d [A-Z]{4} \d{4} \d{4} \d{4} \d\d)"},
  };
  Replacer r(pseudo_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string fake = r(c.value, c.type);
    EXPECT_TRUE(matches(fake, c.shape)) << fake;
    EXPECT_NE(fake, c.value);
  }
  EXPECT_EQ(r("Mira 0412 345 678", "PHONE_NUMBER").find("Mira"), std::string::npos);
  EXPECT_EQ(r("GB82 WEST 1234 5698 7654 32", "IBAN_OR_SWIFT").find("WEST"), std::string::npos);
}

int month_of(const std::string& name) {
  static const char* kNames[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i)
    if (lower(name).substr(0, 3) == kNames[i]) return i + 1;
  return 0;
}

TEST(Replacer, BirthDatesKeepTheirFormat) {
  struct Case { const char* value; const char* shape; int year_group; int month_group; };
  // year_group: the group holding the year (2 digits: 19xx/20xx assumed);
  // month_group: a group holding a month name that must change, else 0.
  const Case cases[] = {
      {"12/03/1984", R"((\d\d)/(\d\d)/(\d{4}))", 3, 0},
      {"1/3/1984", R"((\d\d)/(\d\d)/(\d{4}))", 3, 0},
      {"12-03-1984", R"((\d\d)-(\d\d)-(\d{4}))", 3, 0},
      {"12.03.1984", R"((\d\d)\.(\d\d)\.(\d{4}))", 3, 0},
      {"12/03/84", R"((\d\d)/(\d\d)/(\d\d))", 3, 0},
      {"7-Mar-1984", R"((\d\d)-([A-Z][a-z]{2})-(\d\d))", 3, 2},
      {"07-mar-84", R"((\d\d)-([A-Z][a-z]{2})-(\d\d))", 3, 2},
      {"12 March 1984", R"((\d\d) ([A-Z][a-z]+) (\d{4}))", 3, 2},
      {"1984-03-12", R"((\d{4})-(\d\d)-(\d\d))", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      Replacer r(pseudo_options({}, seed));
      const std::string fake = r(c.value, "DATE_OF_BIRTH");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(fake, m, std::regex(c.shape))) << fake;
      const std::string year = m[c.year_group];
      EXPECT_EQ(fake.find("1984"), std::string::npos) << fake;
      if (year.size() == 4) {
        const int y = std::stoi(year);
        EXPECT_TRUE(y >= kToday.year - 91 && y <= kToday.year - 18) << fake;
      }
      if (c.month_group) {
        EXPECT_NE(month_of(m[c.month_group]), 3) << fake;
      }
    }
  }
  // No day: not a date format, so a shape-matched scramble.
  Replacer r(pseudo_options());
  const std::string fake = r("March 1984", "DATE_OF_BIRTH");
  EXPECT_TRUE(matches(fake, R"([A-Z][a-z]{4} \d{4})")) << fake;
  EXPECT_EQ(lower(fake).find("march"), std::string::npos);
}

TEST(Replacer, KindsComeFromTheGenerator) {
  struct Case { const char* type; const char* value; const char* shape; };
  const Case cases[] = {
      {"EMAIL", "mira.tollan@example.org", R"([a-z0-9._]+@[a-z0-9.-]+)"},
      {"USERNAME", "mtollan84", R"([a-z0-9._]+)"},
      {"DIGITAL", "@mira_t", R"([a-z0-9._]+)"},
      {"URL", "https://tollan.example.org/cv", R"(https?://\S+)"},
      {"DOMAIN_NAME", "tollan.id.au", R"(https?://\S+)"},
      {"IP_ADDRESS", "203.0.113.9", R"(\d+\.\d+\.\d+\.\d+)"},
      {"IP_ADDRESS", "2001:db8::1", R"([0-9a-f]+(:[0-9a-f]+){7})"},
      {"ORGANIZATION", "Tollan Family Trust", R"([A-Z].* .*)"},
      {"STREET_ADDRESS", "14 Wattle Street, Parramatta NSW 2150",
       R"((\d+/|Unit \d+, )?\d+ [A-Z][a-z]+ [A-Z][a-z]+, [A-Za-z ]+ [A-Z]{2,3} \d{4})"},
      {"CITY", "Parramatta", R"([A-Z][a-z]+( [A-Z][a-z]+)*)"},
      {"LOCATION", "Wagga Wagga", R"([A-Z][a-z]+( [A-Z][a-z]+)*)"},
      {"STATE", "Tasmania", R"(NSW|VIC|QLD|WA|SA|TAS|ACT|NT)"},
      {"COUNTRY", "New Zealand", R"([A-Z][A-Za-z -]+)"},
      // Any other type is scrambled letter for letter.
      {"PII", "Blue Gum Ranch #4", R"([A-Z][a-z]{3} [A-Z][a-z]{2} [A-Z][a-z]{4} #\d)"},
      {"OTHER", "[internal] x", R"(\([a-z]{8}\) [a-z])"},
  };
  Replacer r(pseudo_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string fake = r(c.value, c.type);
    EXPECT_TRUE(matches(fake, c.shape)) << fake;
    EXPECT_EQ(lower(fake).find(lower(c.value)), std::string::npos);
  }
}

TEST(Replacer, FakesNeverHoldAnAvoidedValue) {
  // "an" is a two-letter surname being redacted: first names such as "Angus"
  // or "Joan" must not be handed out. Entries under 2 characters are ignored,
  // else "a" would reject nearly every name. Beyond 64 entries the check
  // switches to an index, so both sizes are run.
  for (std::size_t extra : {0u, 200u}) {
    SCOPED_TRACE(extra);
    std::vector<std::string> avoid = {"  AN ", "a", "Street"};
    for (std::size_t i = 0; i < extra; ++i) avoid.push_back("zz" + std::to_string(i) + "qq");
    Replacer r(pseudo_options(avoid));
    int with_a = 0;
    for (int i = 0; i < 300; ++i) {
      const std::string fake = r("Person" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i / 26) +
                                     " Zed",
                                 "PERSON");
      const std::string addr = r(std::to_string(i + 1) + " Quokka Road, Alpha NSW 2000", "STREET_ADDRESS");
      for (const std::string& f : {fake, addr}) {
        if (is_tag(f)) continue;
        EXPECT_EQ(lower(f).find("an"), std::string::npos) << f;
        EXPECT_EQ(lower(f).find("street"), std::string::npos) << f;
        with_a += lower(f).find('a') != std::string::npos;
      }
    }
    EXPECT_GT(with_a, 100);
  }
}

TEST(Replacer, IpAddressesMayShareOctets) {
  // Only the whole address is guarded: with 3000 addresses some fake repeats a
  // three-digit octet of its real address, and none falls back to the tag.
  Replacer r(pseudo_options());
  int sharing = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string value = "203.113." + std::to_string(100 + i % 150) + "." + std::to_string(100 + i / 150);
    const std::string fake = r(value, "IP_ADDRESS");
    ASSERT_FALSE(is_tag(fake)) << value;
    ASSERT_EQ(fake.find(value), std::string::npos);
    sharing += !carried_pii(value, fake, {}, false).empty();
  }
  EXPECT_GT(sharing, 0);
}

TEST(Replacer, FallsBackToTheTagWhenNothingIsSafe) {
  // A scramble keeps punctuation, so a value without letters or digits can
  // only be scrambled into itself.
  auto rec = std::make_shared<RecordingReplacer>(Replacer(pseudo_options()));
  EXPECT_EQ((*rec)("-/-", "OTHER"), "[OTHER]");
  EXPECT_EQ((*rec)("#-#", "PHONE_NUMBER"), "[PHONE_NUMBER]");
  EXPECT_TRUE(rec->pairs().empty());
  // A value that is its own avoid entry but can be scrambled is not tagged.
  Replacer r(pseudo_options({"ab-12"}));
  EXPECT_TRUE(matches(r("ab-12", "OTHER"), "[a-z]{2}-[0-9]{2}"));
}

TEST(Replacer, NeverWritesLineBreaksOrPipesOrTagLikeText) {
  Replacer r(pseudo_options());
  const std::string fake = r("ab|cd\r\nef [x]", "OTHER");
  EXPECT_TRUE(matches(fake, R"([a-z]{2} [a-z]{2}  [a-z]{2} \([a-z]\))")) << fake;
}

TEST(CarriedPii, FindsIdentifyingPieces) {
  struct Case { const char* value; const char* fake; bool codes_ok; const char* want; };
  const Case cases[] = {
      {"Mira Tollan 0412 345 678", "Sara Kent 0412 345 678", false, "0412,345,678"},
      {"Mira Tollan", "Sara TOLLAN", false, "Tollan"},
      {"Mira Tollan", "Tollanby Sara", false, ""},  // not a whole run of letters
      {"Mira Tollan", "Sara-Tollan2", false, "Tollan"},
      {"14 Wattle Street, Parramatta NSW 2150", "9 Banksia Street, Parramatta VIC 3150", false, "Parramatta"},
      {"NT9876543", "NT1234567", true, ""},
      {"NT9876543", "NT1234567", false, "NT"},
      {"Jo NG", "Sara NG", true, "NG"},  // a standalone capital word is no code
      {"12/03/1984", "12/05/1962", false, ""},  // digit runs under 3 do not count
      {"J Smith", "J Brown", false, ""},
      {"Zoë Müller", "Anna MÜLLER", false, "Müller"},
      {"Dr Mira", "Dr Sara", false, ""},  // titles ride along
      {"INV-20931", "INV-55555", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.fake);
    EXPECT_EQ(join(carried_pii(c.value, c.fake, detail::keep_for("PERSON"), c.codes_ok)), c.want);
  }
  // Words of net addresses ride along only in net types.
  EXPECT_EQ(join(carried_pii("mira@tollan.com.au", "mira@kent.com.au", detail::keep_for("EMAIL"), false)), "mira");
  EXPECT_EQ(join(carried_pii("mira@tollan.com.au", "mira@kent.com.au", detail::keep_for("PERSON"), false)),
            "mira,com,au");
}

// A look-alike source that answers from a script and logs its prompts.
struct Script {
  std::deque<std::string> replies;  // "!" throws
  std::vector<std::string> prompts;
  LookAlike fn() {
    return [this](const std::string& prompt) {
      prompts.push_back(prompt);
      if (replies.empty()) return std::string();
      std::string r = replies.front();
      replies.pop_front();
      if (r == "!") throw std::runtime_error("model failed");
      return r;
    };
  }
};

TEST(LookAlike, AsksWithTheKindAndCleansTheReply) {
  Script script;
  script.replies = {"  «Harbor Logic Pty Ltd»  \nThat name sounds similar."};
  Replacer::Options o = pseudo_options();
  o.similar = true;
  o.llm = script.fn();
  Replacer r(std::move(o));
  EXPECT_EQ(r("Harbour Logistics Pty Ltd", "ORGANIZATION"), "Harbor Logic Pty Ltd");
  ASSERT_EQ(script.prompts.size(), 1u);
  EXPECT_EQ(script.prompts[0],
            "Make ONE fake company or trust name that resembles \"Harbour Logistics Pty Ltd\": similar length and "
            "sound, only a few letters changed, but clearly different. Do NOT repeat any word of \"Harbour "
            "Logistics Pty Ltd\". Reply with ONLY the new company or trust name \u2014 no quotes, no arrow, no "
            "explanation.");
}

TEST(LookAlike, RejectsBadRepliesThenFallsBack) {
  struct Case { const char* name; const char* type; const char* value; std::vector<std::string> replies; const char* want; };
  const Case cases[] = {
      {"arrow, then a good one", "ORGANIZATION", "Harbour Freight Pty Ltd",
       {"Harbour Freight -> Harbor Fright", "Harbor Fright Pty Ltd"}, "Harbor Fright Pty Ltd"},
      {"unicode arrow", "STREET_ADDRESS", "9 Wattle Road", {"9 Wattle Road → 9 Wettle Road", "9 Wettle Rd"},
       "9 Wettle Rd"},
      {"repeats a word", "ORGANIZATION", "Harbour Freight Pty Ltd", {"Harbour Fright Pty Ltd", "Harbor Fright Co"},
       "Harbor Fright Co"},
      {"contains the value", "ORGANIZATION", "Acme", {"Acme Two", "Acne"}, "Acne"},
      {"failure, empty, quotes only", "ORGANIZATION", "Tollan Trust", {"!", "", "\"\u201C\u201D\"", "Tallon Trust"},
       ""},
      {"cut to the value's length plus 15", "ORGANIZATION", "Kent Pty",
       {"Kant Holdings of Greater Western Sydney Pty Ltd"}, "Kant Holdings of Greate"},
      {"person: first word of the first line", "PERSON", "Mira", {"Mila Jones\nor Mina"}, "Mila"},
      {"person: contains the value", "PERSON", "Tollan", {"Tollani", "Dollan"}, "Dollan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.replies.assign(c.replies.begin(), c.replies.end());
    Replacer::Options o = pseudo_options();
    o.similar = true;
    o.llm = script.fn();
    Replacer r(std::move(o));
    const std::string fake = r(c.value, c.type);
    if (*c.want) {
      EXPECT_EQ(fake, c.want);
    } else {
      // Three tries failed: the generator's company name.
      EXPECT_EQ(script.prompts.size(), 3u);
      EXPECT_TRUE(matches(fake, R"([A-Z].+)")) << fake;
      EXPECT_EQ(fake.find("Tallon"), std::string::npos);
    }
  }
}

TEST(LookAlike, OnlyWhenEnabledAndForItsTypes) {
  Script script;
  script.replies = {"Paramatta", "Parramata", "Parra"};
  Replacer::Options o = pseudo_options();
  o.llm = script.fn();  // similar stays false
  Replacer off(std::move(o));
  off("Mira", "PERSON");
  Replacer::Options on = pseudo_options();
  on.similar = true;
  on.llm = script.fn();
  Replacer r(std::move(on));
  r("Parramatta", "CITY");
  r("0412 345 678", "PHONE_NUMBER");
  EXPECT_TRUE(script.prompts.empty());
  // The same accepted look-alike is never handed out twice.
  script.replies = {"Sara", "Sara", "Sara", "Sara"};
  const std::string a = r("Mira", "PERSON");
  const std::string b = r("Nora", "PERSON");
  EXPECT_EQ(a, "Sara");
  EXPECT_NE(b, "Sara");
}

TEST(RecordingReplacer, RecordsFakesAndPersonTokens) {
  std::map<std::string, std::string> script = {
      {"Mira Tollan", "Sara Kent"},      {"Bo Lee", "Kent Ray"},       {"Ana Vos", "Jo Ann Wu"},
      {"Mira Tollan 2", "Sara Kent 7"},  {"Ed Moss", "J Bell"},        {"Same", "Same"},
      {"0412 345 678", "0498 765 432"},  {"Secret", "[PII]"},          {"Empty", ""},
  };
  RecordingReplacer rec([&](const std::string& v, const std::string& t) {
    return script.at(std::string(platform::trim(std::string_view(v))));
  });
  for (const char* v : {"  Mira Tollan ", "Bo Lee", "Ana Vos", "Mira Tollan 2", "Ed Moss", "Same", "Secret", "Empty"})
    rec(v, "PERSON");
  rec("0412 345 678", "PHONE_NUMBER");
  auto render = [](const RecordingReplacer::Pairs& p) {
    std::string out;
    for (const auto& [k, v] : p) out += k + "=" + v + ";";
    return out;
  };
  EXPECT_EQ(render(rec.pairs()),
            "Sara Kent=Mira Tollan;Sara=Mira;Kent=Tollan;"  // tokens of a name
            "Kent Ray=Bo Lee;Ray=Lee;"                       // 'Kent' already stands for Tollan
            "Jo Ann Wu=Ana Vos;"                             // word counts differ: whole pair only
            "Sara Kent 7=Mira Tollan 2;"                     // tokens with digits are skipped
            "J Bell=Ed Moss;Bell=Moss;"                      // a one-letter fake token is skipped
            "0498 765 432=0412 345 678;");                   // only persons record tokens
  EXPECT_EQ(rec.types().size(), rec.pairs().size());
  EXPECT_EQ(rec.types()[0].second, "PERSON");
  EXPECT_EQ(rec.types().back().second, "PHONE_NUMBER");
}

TEST(RecordingReplacer, WrapsAPseudoReplacer) {
  auto rec = std::make_shared<RecordingReplacer>(Replacer(pseudo_options()));
  engine::Replacer fn = as_replacer(rec);
  const std::string fake = fn("Mira Tollan", "PERSON");
  fn("Mira Tollan", "PERSON");
  EXPECT_EQ(fn("", "PERSON"), "[PERSON]");
  ASSERT_EQ(rec->pairs().size(), 3u);
  EXPECT_EQ(rec->pairs()[0], std::make_pair(fake, std::string("Mira Tollan")));
  RecordingReplacer tags{Replacer()};
  EXPECT_EQ(tags("Mira", "PERSON"), "[PERSON]");
  EXPECT_TRUE(tags.pairs().empty());
}

}  // namespace
}  // namespace engine::pseudonym
