#include "engine/pseudonym.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/splice.h"
#include "platform/fake_data.h"
#include "platform/fake_data_au.h"
#include "platform/unicode.h"

namespace engine::pseudonym {
namespace {

// A fixed day keeps the birth-date checks independent of the clock: with 2026 the accepted
// four-digit years run from 2026 - 91 = 1935 to 2026 - 18 = 2008.
constexpr platform::Date kToday{2026, 12, 17};

// Two replacers built from equal options start from the same seed, and several tests rely on that
// to get the same draws twice. The avoid list is given up front and belongs to the options, so a
// test that needs another list builds another Replacer.
Replacer::Options pseudo_options(std::vector<std::string> avoid = {}, std::uint64_t seed = kDefaultSeed) {
  Replacer::Options o;
  o.mode = "pseudo";
  o.avoid = std::move(avoid);
  o.seed = seed;
  o.today = kToday;
  return o;
}

// The explicit view picks the byte-string overload; platform::lower is also called with a UTF-32
// view further down.
std::string lower(const std::string& s) { return platform::lower(std::string_view(s)); }
template <class Set>
bool in(const Set& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}
// The empty check must come first, because front() and back() on an empty string are undefined. A
// lone "[" is not a tag, since its last character is not a closing bracket.
bool is_tag(const std::string& s) { return !s.empty() && s.front() == '[' && s.back() == ']'; }
// regex_match has to consume the whole string, so a shape also rules out extra text before or
// after the fake.
bool matches(const std::string& s, const std::string& pattern) { return std::regex_match(s, std::regex(pattern)); }

// An empty list gives an empty string, which is how the carried_pii cases write "nothing carried
// over".
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A default-constructed Replacer and the mode "fake" both answer with the tag; fakes need the mode
// "pseudo". Even there a value that is empty or just whitespace has nothing to imitate and gets
// its tag.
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
  // Keys are lower-cased so that two fakes differing in case alone count as the same fake given to
  // two values.
  std::map<std::string, std::string> owner;  // lower-cased fake -> value
  for (const auto& [value, type] : values) {
    SCOPED_TRACE(value);
    const std::string fake = r(value, type);
    ASSERT_FALSE(is_tag(fake)) << fake;
    EXPECT_EQ(r(value, type), fake);
    EXPECT_EQ(r("  " + value + " ", type), fake) << "values are trimmed";
    // emplace reports false when the fake already has an owner. The message is built on failure
    // alone, when the key exists, so the operator[] lookup adds no entry.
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
  // This has to be an assertion that stops the test: the two substr calls below split at the
  // single space, and without one the find result npos + 1 wraps to 0 and both halves become the
  // whole fake.
  ASSERT_TRUE(matches(full, "[A-Z][a-z]+ [A-Z][a-z]+")) << full;
  const std::string first = full.substr(0, full.find(' '));
  const std::string last = full.substr(full.find(' ') + 1);
  EXPECT_EQ(r("Tollan", "PERSON"), last);
  EXPECT_EQ(r("Mira", "PERSON"), first);
  EXPECT_EQ(r("Dr Mira Tollan", "PERSON"), "Dr " + full);
  // Tokens are matched without regard to case and the mention's own case is put back on the fake,
  // so "MIRA TOLLAN" shares its fake with "Mira Tollan" but comes out in capitals.
  EXPECT_EQ(r("MIRA TOLLAN", "PERSON"), platform::upper(std::string_view(full)));
  EXPECT_EQ(r("Tollan, Mira", "PERSON"), last + ", " + first);
  // Every token, surname or given name, gets a first name; a hyphenated or
  // apostrophised name is one token.
  const std::string odd = r("Anne-Marie O'Connell", "PERSON");
  EXPECT_TRUE(matches(odd, "[A-Z][a-z]+ [A-Z][a-z]+")) << odd;
  // Digits in a name are shape-matched and consistent.
  const std::string numbered = r("Mira Tollan 2041", "PERSON");
  // The fake can be pasted into the pattern unescaped because the assertion above limited it to
  // letters and one space.
  EXPECT_TRUE(matches(numbered, full + R"( \d{4})")) << numbered;
  EXPECT_EQ(r("Mira Tollan 2041", "PERSON"), numbered);
  // The shape alone would accept the real digits, so their absence is checked separately.
  EXPECT_EQ(numbered.find("2041"), std::string::npos);
}

TEST(Replacer, PersonDigitsStayConsistentWhenNoNumberIsLeft) {
  // Twenty one-digit ages use up the ten one-digit fakes; a name with another
  // one-digit run (a Devanagari three) then gets a scramble, the same one at
  // every mention.
  Replacer r(pseudo_options());
  // The two runs cover the ASCII digits and U+0660 to U+0669, twenty distinct values competing for
  // the ten fakes "0" to "9". U+0969 is in neither run, so the name below brings a digit the
  // replacer has not met yet.
  for (char32_t zero : {U'0', U'\u0660'})
    for (char32_t d = 0; d < 10; ++d) r(platform::to_utf8(static_cast<char32_t>(zero + d)), "AGE");
  const std::string first = r("Jo \u0969", "PERSON");
  // The Devanagari digit comes back as an ASCII one: the pattern takes nothing but [0-9] after the
  // space.
  EXPECT_TRUE(matches(first, "[A-Z][a-z]+ [0-9]")) << first;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r("Jo \u0969", "PERSON"), first);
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
  // One replacer serves the whole table, so each fake is chosen with the earlier ones already
  // taken.
  Replacer r(pseudo_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string fake = r(c.value, c.type);
    EXPECT_TRUE(matches(fake, c.shape)) << fake;
    EXPECT_NE(fake, c.value);
  }
  // The table's shape would also match the real "Mira", and likewise "WEST" below, so the letters
  // need a check of their own. The replacer repeats the fake it gave in the loop.
  EXPECT_EQ(r("Mira 0412 345 678", "PHONE_NUMBER").find("Mira"), std::string::npos);
  EXPECT_EQ(r("GB82 WEST 1234 5698 7654 32", "IBAN_OR_SWIFT").find("WEST"), std::string::npos);
}

// Judges by the first three letters in lower case, so "Mar" and "March" both give 3. Text that
// starts like no month gives 0.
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
    // One draw could miss 1984 or March by luck; forty seeds, each with a fresh replacer, make a
    // fake that keeps them likely to show up.
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      Replacer r(pseudo_options({}, seed));
      const std::string fake = r(c.value, "DATE_OF_BIRTH");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(fake, m, std::regex(c.shape))) << fake;
      const std::string year = m[c.year_group];
      EXPECT_EQ(fake.find("1984"), std::string::npos) << fake;
      // A two-digit year does not reveal its century, so the age window is applied to four-digit
      // years alone. "7-Mar-1984" belongs with the short ones, as its fake is written with two
      // year digits.
      if (year.size() == 4) {
        const int y = std::stoi(year);
        EXPECT_TRUE(y >= kToday.year - 91 && y <= kToday.year - 18) << fake;
      }
      // All values with a month name are in March, hence the comparison with 3. The purely numeric
      // formats have month_group 0 and skip this.
      if (c.month_group) {
        EXPECT_NE(month_of(m[c.month_group]), 3) << fake;
      }
    }
  }
  // No day: not a date format, so a shape-matched scramble.
  Replacer r(pseudo_options());
  const std::string fake = r("March 1984", "DATE_OF_BIRTH");
  EXPECT_TRUE(matches(fake, R"([A-Z][a-z]{4} \d{4})")) << fake;
  // The pattern above would accept "March" itself, so the word is looked for again, whatever its
  // case.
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
  // The shapes show what changes besides the words: a handle loses its "@", a bare domain gets a
  // full http address, a state comes back as an abbreviation, and square brackets turn into round
  // ones so that the fake cannot be taken for a tag.
  Replacer r(pseudo_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string fake = r(c.value, c.type);
    EXPECT_TRUE(matches(fake, c.shape)) << fake;
    EXPECT_EQ(lower(fake).find(lower(c.value)), std::string::npos);
  }
}

TEST(Replacer, DrawsThatShareAPieceAreRedrawnNotScrambled) {
  // An NSW address must not get an NSW fake, nor a gmail address a gmail
  // fake; another draw is realistic, where a scramble would be gibberish.
  auto from_table = [](const std::string& address) {
    for (const platform::fake_au::Suburb& s : platform::fake_au::kSuburbs) {
      // An address counts as drawn when it ends in a complete table row, written ", Suburb STATE
      // postcode". A scramble keeps the layout but would hardly hit a suburb, state and postcode
      // that belong together.
      const std::string tail = ", " + std::string(s.name) + " " + std::string(s.state) + " " + std::string(s.postcode);
      // The strict size comparison demands something in front of the tail, that is, a street part.
      if (address.size() > tail.size() && address.ends_with(tail)) return true;
    }
    return false;
  };
  auto mail_domain = [](const std::string& mail) {
    // Without an "@" find returns npos, npos + 1 is 0, and the whole string is judged as the
    // domain. A domain passes if it is in the generator's list or is a plain word with one of the
    // five endings below.
    const std::string domain = mail.substr(mail.find('@') + 1);
    for (std::string_view d : platform::fake_au::kMailDomains)
      if (domain == d) return true;
    return matches(domain, R"([a-z]+\.(com\.au|net\.au|org\.au|com|net))");
  };
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    Replacer r(pseudo_options({}, seed));
    const std::string address = r("14 Wattle Street, Parramatta NSW 2150", "STREET_ADDRESS");
    EXPECT_TRUE(from_table(address)) << address;
    EXPECT_EQ(address.find("NSW"), std::string::npos) << address;
    const std::string mail = r("mira.tollan@gmail.com", "EMAIL");
    EXPECT_TRUE(mail_domain(mail)) << mail;
    EXPECT_EQ(mail.find("gmail"), std::string::npos) << mail;
  }
}

TEST(Replacer, FakesNeverHoldAnAvoidedValue) {
  // "an" is a two-letter surname being redacted: first names such as "Angus"
  // or "Joan" must not be handed out. Entries under 2 characters are ignored,
  // else "a" would reject nearly every name. Beyond 64 entries the check
  // switches to an index, so both sizes are run.
  for (std::size_t extra : {0u, 200u}) {
    SCOPED_TRACE(extra);
    // The spaces and capitals of "  AN " are deliberate: the entry has to be trimmed and
    // lower-cased before it can refuse "Angus" or "Joan".
    std::vector<std::string> avoid = {"  AN ", "a", "Street"};
    // Fillers such as "zz0qq" bring the list from 3 to 203 entries, past the 64 where the index
    // takes over, and are unlikely to turn up in a realistic fake.
    for (std::size_t i = 0; i < extra; ++i) avoid.push_back("zz" + std::to_string(i) + "qq");
    Replacer r(pseudo_options(avoid));
    int with_a = 0;
    for (int i = 0; i < 300; ++i) {
      // The letter and i / 26 make each name's first token new, from "Persona0" and "Personb0" on
      // to "Personn11", while "Zed" repeats. The street numbers below keep the addresses distinct
      // in the same way.
      const std::string fake = r("Person" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i / 26) +
                                     " Zed",
                                 "PERSON");
      const std::string addr = r(std::to_string(i + 1) + " Quokka Road, Alpha NSW 2000", "STREET_ADDRESS");
      for (const std::string& f : {fake, addr}) {
        if (is_tag(f)) continue;
        EXPECT_EQ(lower(f).find("an"), std::string::npos) << f;
        EXPECT_EQ(lower(f).find("street"), std::string::npos) << f;
        // Counts the fakes that contain an "a". Had the one-letter entry "a" been obeyed the count
        // would stay at 0, so the final check on it shows that the entry was ignored and that
        // plenty of real fakes were looked at.
        with_a += lower(f).find('a') != std::string::npos;
      }
    }
    EXPECT_GT(with_a, 100);
  }
}

// The lower-cased, accent-folded words of `fake`.
std::vector<std::string> folded_words(const std::string& fake) {
  // Folding before the split keeps an accented name in one piece, so "Zoë" gives "zoe". Letters
  // that remain outside a-z end a word, and so does an apostrophe: "O'Brien" gives "o" and
  // "brien".
  const std::string f = lower(platform::fold_accents(std::string_view(fake)));
  std::vector<std::string> out;
  const std::regex word("[a-z]+");
  // The iterator refers to both the text and the pattern without copying them, so f and word must
  // be named variables that outlive the loop.
  for (auto it = std::sregex_iterator(f.begin(), f.end(), word); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

TEST(Replacer, FakesNeverSpellARealValueWhateverItsAccentsOrCase) {
  // A copy read "OSCAR" where the real "ÓSCAR" was redacted: the fake of
  // another name was the real given name up to its accent, which OCR and
  // readers drop. 400 name tokens use up the generator's 370 first names, so
  // every name that is not refused is drawn.
  struct Case {
    // avoid goes into the options and is also replaced first; names fills Options::names;
    // forbidden lists the folded words that must not occur in a fake. An empty forbidden list
    // marks the control case.
    const char* name;
    std::vector<std::string> avoid, names, forbidden;
  };
  const Case cases[] = {
      {"control: refused names are drawn otherwise", {"Qqq"}, {}, {}},
      {"accent-only difference", {"ÓSCAR"}, {}, {"oscar"}},
      {"case-only difference", {"CHLOE"}, {}, {"chloe"}},
      {"accent and case", {"zoë"}, {}, {"zoe"}},
      {"combining accent", {"Rene\u0301e"}, {}, {"renee"}},
      {"one token equals a real given name", {"Óscar Ruiz"}, {"Óscar Ruiz"}, {"oscar", "ruiz"}},
      {"a title stays allowed", {"Dr Zoë Kent"}, {"Dr Zoë Kent"}, {"zoe", "kent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replacer::Options o = pseudo_options(c.avoid);
    o.names = c.names;
    Replacer r(std::move(o));
    std::vector<std::string> fakes;
    // The avoided values are replaced before the crowd, so fakes.front() belongs to
    // c.avoid.front(), which the title check below needs.
    for (const std::string& v : c.avoid) fakes.push_back(r(v, "PERSON"));
    for (int i = 0; i < 200; ++i) {
      // Two letters number the people: i = 0 gives "Quaax Zyaav", i = 27 gives "Qubbx Zybbv". All
      // 400 tokens differ, and since names are mapped token by token each one asks for a fake of
      // its own.
      const std::string a(1, static_cast<char>('a' + i % 26)), b(1, static_cast<char>('a' + i / 26));
      fakes.push_back(r("Qu" + a + b + "x Zy" + b + a + "v", "PERSON"));
    }
    std::set<std::string> words;
    for (const std::string& f : fakes) {
      for (const std::string& w : folded_words(f)) {
        // Whole folded words are compared, so a fake that merely contains a forbidden name inside
        // a longer word is allowed.
        EXPECT_FALSE(in(c.forbidden, w)) << f;
        words.insert(w);
      }
    }
    // The control proves that the other cases mean something: with no related avoid entry all four
    // names do come out of the generator, so their absence elsewhere is a refusal and not a gap in
    // its list.
    if (c.forbidden.empty()) {
      for (const char* name : {"oscar", "chloe", "zoe", "renee"}) EXPECT_TRUE(words.count(name)) << name;
    }
    if (c.avoid.front().starts_with("Dr ")) {
      EXPECT_TRUE(fakes.front().starts_with("Dr ")) << fakes.front();
    }
  }
}

TEST(Replacer, JudgesTheSplicedForm) {
  // The fake of 'Mira|Tollan' is spliced with a space for the pipe. Made once
  // freely, that spliced form is then an avoided value: the same draws must
  // not pass the safety test again just because they hold a pipe.
  const std::string free = Replacer(pseudo_options())("Mira|Tollan", "PERSON");
  ASSERT_FALSE(is_tag(free));
  // The same default seed leads to the same first draws as for the replacer above; the avoid entry
  // is the one difference between the two.
  Replacer r(pseudo_options({free}));
  const std::string fake = r("Mira|Tollan", "PERSON");
  EXPECT_EQ(lower(fake).find(lower(free)), std::string::npos) << fake;
  EXPECT_EQ(fake.find('|'), std::string::npos) << fake;
}

TEST(Replacer, IpAddressesMayShareOctets) {
  // Only the whole address is guarded: with 3000 addresses some fake repeats a
  // three-digit octet of its real address, and none falls back to the tag.
  Replacer r(pseudo_options());
  int sharing = 0;
  for (int i = 0; i < 3000; ++i) {
    // Third octets run from 100 to 249 and fourth ones from 100 to 119, which gives 150 * 20 =
    // 3000 distinct addresses. All octets have three digits, the shortest run carried_pii reports.
    const std::string value = "203.113." + std::to_string(100 + i % 150) + "." + std::to_string(100 + i / 150);
    const std::string fake = r(value, "IP_ADDRESS");
    ASSERT_FALSE(is_tag(fake)) << value;
    ASSERT_EQ(fake.find(value), std::string::npos);
    sharing += !carried_pii(value, fake, {}, false).empty();
  }
  // A guard that looked at single octets would leave this count at 0.
  EXPECT_GT(sharing, 0);
}

TEST(Replacer, FallsBackToTheTagWhenNothingIsSafe) {
  // A scramble keeps punctuation, so a value without letters or digits can
  // only be scrambled into itself.
  auto rec = std::make_shared<RecordingReplacer>(Replacer(pseudo_options()));
  // The recorder is there to show that a tag is passed through but leaves no pair behind.
  EXPECT_EQ((*rec)("-/-", "OTHER"), "[OTHER]");
  EXPECT_EQ((*rec)("#-#", "PHONE_NUMBER"), "[PHONE_NUMBER]");
  EXPECT_TRUE(rec->pairs().empty());
  // A value that is its own avoid entry but can be scrambled is not tagged.
  Replacer r(pseudo_options({"ab-12"}));
  // The avoid list refuses "ab-12" as a fake, not as an input, so the value still gets another
  // scramble of the same layout.
  EXPECT_TRUE(matches(r("ab-12", "OTHER"), "[a-z]{2}-[0-9]{2}"));
}

TEST(Replacer, ScrambleGrowsWhenItsShapeIsUsedUp) {
  // One-letter values have 26 scrambles between them; once those are handed
  // out, a scramble gets five more letters.
  Replacer r(pseudo_options());
  std::set<std::string> seen;
  int grown = 0;
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string v(1, c);
    const std::string fake = r(v, "OTHER");
    // Tags repeat by nature and would break the uniqueness check below, so they are passed over.
    if (is_tag(fake)) continue;
    // A fake has either its value's one letter or 1 + 5 = 6. Even a grown one must not contain the
    // letter it replaces, which the next line checks.
    EXPECT_TRUE(matches(fake, "[a-z]|[a-z]{6}")) << fake;
    EXPECT_EQ(fake.find(c), std::string::npos) << fake;
    EXPECT_TRUE(seen.insert(fake).second) << fake;
    grown += fake.size() == 6;
  }
  EXPECT_GT(grown, 0);
}

TEST(Replacer, NeverWritesLineBreaksOrPipesOrTagLikeText) {
  Replacer r(pseudo_options());
  // The pipe, the carriage return and the newline each turn into one space, which is why the
  // pattern has a double space in the middle.
  const std::string fake = r("ab|cd\r\nef [x]", "OTHER");
  EXPECT_TRUE(matches(fake, R"([a-z]{2} [a-z]{2}  [a-z]{2} \([a-z]\))")) << fake;
}

TEST(CarriedPii, FindsIdentifyingPieces) {
  // want lists the shared pieces in the value's order and spelling: "Müller" is reported although
  // the fake wrote it in capitals. codes_ok lets capital letters glued to digits, such as the NT
  // of a licence number, stay without being reported.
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
  // The same pair is judged twice: keep_for("EMAIL") excuses "com" and "au", while under PERSON
  // they count as carried words.
  EXPECT_EQ(join(carried_pii("mira@tollan.com.au", "mira@kent.com.au", detail::keep_for("PERSON"), false)),
            "mira,com,au");
}

// A look-alike source that answers from a script and logs its prompts.
struct Script {
  std::deque<std::string> replies;  // "!" throws
  std::vector<std::string> prompts;
  // The function keeps a pointer to this Script, so the Script must outlive the replacer that
  // holds it and must not be moved meanwhile. Functions made from one Script share its replies and
  // its prompt log.
  LookAlike fn() {
    return [this](const std::string& prompt) {
      prompts.push_back(prompt);
      // A script that has run out answers with an empty string, which the replacer treats as a
      // failed try.
      if (replies.empty()) return std::string();
      // The reply is removed before the throw, so a "!" uses up one try and the next call sees the
      // next entry.
      std::string r = replies.front();
      replies.pop_front();
      if (r == "!") throw std::runtime_error("model failed");
      return r;
    };
  }
};

TEST(LookAlike, AsksWithTheKindAndCleansTheReply) {
  Script script;
  // One reply tests three clean-ups: the outer spaces, the guillemets around the name and the
  // chatter on the second line all have to go.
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
  // The cut is easy to check: "Kent Pty" has 8 characters, 8 + 15 = 23, and the first 23
  // characters of the reply are "Kant Holdings of Greate". A repeated "Harbour" is refused, while
  // "Pty Ltd" may be repeated.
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
    // An empty want marks the case whose first three replies are a failure, nothing and bare
    // quotes. Its fourth reply would be acceptable, but no fourth prompt is sent, so "Tallon" must
    // not appear.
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
  // The script still had replies to give, so an empty log shows that neither the switched-off
  // replacer nor the city and phone values asked for one.
  EXPECT_TRUE(script.prompts.empty());
  // The same accepted look-alike is never handed out twice.
  script.replies = {"Sara", "Sara", "Sara", "Sara"};
  // Mira takes the first "Sara". The other three are spent on Nora's three tries, each refused
  // because the name is already in use, and her fake then comes from the generator.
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
    // The lookup trims, so the script works whether or not the recorder has trimmed the value
    // first. at() throws for a value missing from the script instead of inventing an empty fake.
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
  // Pairs map a fake back to its original, in the order recorded. "Same", "Secret" and "Empty" are
  // absent: a fake equal to its value, a tag and an empty string leave nothing to map back.
  EXPECT_EQ(render(rec.pairs()),
            "Sara Kent=Mira Tollan;Sara=Mira;Kent=Tollan;"  // tokens of a name
            "Kent Ray=Bo Lee;Ray=Lee;"                       // 'Kent' already stands for Tollan
            "Jo Ann Wu=Ana Vos;"                             // word counts differ: whole pair only
            "Sara Kent 7=Mira Tollan 2;"                     // tokens with digits are skipped
            "J Bell=Ed Moss;Bell=Moss;"                      // a one-letter fake token is skipped
            "0498 765 432=0412 345 678;");                   // only persons record tokens
  // types() runs parallel to pairs(), one entry per pair, token pairs included.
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
  // Three pairs are the full name and its two tokens; the repeated mention and the blank value add
  // none. The calls went through fn, so the adapter and rec share one recorder.
  ASSERT_EQ(rec->pairs().size(), 3u);
  EXPECT_EQ(rec->pairs()[0], std::make_pair(fake, std::string("Mira Tollan")));
  // Braces are needed: with round brackets this line would declare a function instead of creating
  // an object.
  RecordingReplacer tags{Replacer()};
  EXPECT_EQ(tags("Mira", "PERSON"), "[PERSON]");
  EXPECT_TRUE(tags.pairs().empty());
}

// ---------------------------------------------------------------------------
// Random values of every type, for the guards at scale and reproducibility.

const std::vector<std::string> kAllTypes = {
    "AGE", "POSTCODE", "VEHICLE_ID", "CREDIT_CARD", "NATIONAL_ID", "BANK_ACCOUNT", "PHONE_NUMBER",
    "IBAN_OR_SWIFT", "COMPANY_NUMBER", "BUSINESS_NUMBER", "DRIVERS_LICENSE", "MEDICARE_NUMBER",
    "PASSPORT_NUMBER", "TAX_FILE_NUMBER", "REFERENCE_NUMBER", "DATE_OF_BIRTH", "PERSON", "EMAIL", "USERNAME",
    "DIGITAL", "URL", "DOMAIN_NAME", "IP_ADDRESS", "ORGANIZATION", "STREET_ADDRESS", "CITY", "STATE", "COUNTRY",
    "LOCATION", "PII", "OTHER", "DATE"};

// Values shaped like those detectors propose: made-up names from syllables,
// common real names (which the generator may also draw), numbers with labels
// and glued codes, dates in every format, net addresses, places.
class ValueMaker {
 public:
  // document() builds a second Rng from the same seed with 9 in place of 7, which keeps the choice
  // of types apart from the making of values.
  explicit ValueMaker(std::uint64_t seed) : rng_(seed, 7) {}

  // C++ leaves open in which order the operands of + are evaluated, so the text made from one seed
  // may differ between compilers. Tests should compare runs with each other and not expect
  // particular values.
  std::string make(const std::string& type) {
    if (in(NUMERIC_TYPES, type)) return number(type);
    if (type == "DATE_OF_BIRTH" || type == "DATE") return date();
    if (type == "PERSON") return person();
    if (type == "EMAIL") return lower(word()) + pick({".", "_", ""}) + lower(word()) + digits(rng_.below(3)) + "@" +
                                lower(word()) + pick({".com", ".com.au", ".net", ".org.au", ".io"});
    if (type == "USERNAME" || type == "DIGITAL")
      return pick({"", "@"}) + lower(word()) + pick({"", "_", "."}) + lower(word()).substr(0, 3) + digits(rng_.below(4));
    if (type == "URL" || type == "DOMAIN_NAME")
      return pick({"https://", "http://www.", "www.", ""}) + lower(word()) + pick({"", "-"}) + lower(word()) +
             pick({".com.au", ".com", ".net.au", ".org"}) + pick({"", "/", "/about", "/p/" + digits(4)});
    if (type == "IP_ADDRESS") return rng_.below(4) ? ipv4() : ipv6();
    if (type == "ORGANIZATION")
      return word() + " " + pick({"Pty Ltd", "Holdings", "Family Trust", "& Co", "Logistics Pty Ltd", "Group", "Partners"});
    if (type == "STREET_ADDRESS")
      return std::to_string(1 + rng_.below(300)) + " " + word() + " " + pick({"Street", "Road", "Ave", "Cres", "Way"}) +
             ", " + word() + " " + pick({"NSW", "VIC", "QLD", "WA", "SA", "TAS"}) + " " + digits(4);
    if (type == "CITY" || type == "LOCATION") return rng_.below(4) ? word() : word() + " " + word();
    if (type == "STATE") return pick({"New South Wales", "Victoria", "Qld", "Tas.", "W.A.", "Northern Territory"}) +
                                (rng_.below(2) ? "" : " " + word());
    if (type == "COUNTRY") return word() + pick({"ia", "land", "stan", " Republic", ""});
    return rng_.below(2) ? word() + " " + digits(1 + rng_.below(5)) : word() + "-" + word();  // PII, OTHER
  }

 private:
  // The options are built before one is chosen, so a digits() call in the list consumes random
  // numbers even when another option wins.
  std::string pick(std::initializer_list<std::string> options) {
    return *(options.begin() + rng_.below(options.size()));
  }
  // n may be 0, which gives an empty string; the e-mail and user name cases use that for values
  // without digits.
  std::string digits(std::uint64_t n) {
    std::string out;
    for (std::uint64_t i = 0; i < n; ++i) out += static_cast<char>('0' + rng_.below(10));
    return out;
  }
  std::string word() {
    static const char* kOnsets[] = {"b", "br", "c", "ch", "d", "f", "g", "h", "j", "k", "l", "m", "n",
                                    "p", "r", "s", "sh", "t", "th", "v", "w", "y", "z", "qu", "st"};
    static const char* kVowels[] = {"a", "e", "i", "o", "u", "ai", "ee", "oo", "ia", "y"};
    std::string w;
    const auto n = 1 + rng_.below(3);
    for (std::uint64_t i = 0; i < n; ++i) w += std::string(kOnsets[rng_.below(25)]) + kVowels[rng_.below(10)];
    // The limit 23 instead of 25 leaves out the last two onsets, "qu" and "st", as word endings.
    // The list order therefore matters when adding one.
    if (rng_.below(2)) w += kOnsets[rng_.below(23)];
    // Each onset starts with a lower-case ASCII letter and n is at least 1, so there is a first
    // letter and the subtraction turns it into its capital. Words have 2 to 14 characters.
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }
  std::string person() {
    static const char* kReal[] = {"Sarah", "Kent", "Nguyen", "James", "Lee", "Ng", "Jo", "Li", "Anne-Marie",
                                  "O'Brien", "Zoë", "Müller", "Renée", "José"};
    std::string out = rng_.below(6) == 0 ? pick({"Dr ", "Mr ", "Ms ", "Prof. "}) : "";
    const auto n = 1 + rng_.below(3);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out += rng_.below(8) ? " " : ", ";
      out += rng_.below(3) == 0 ? std::string(kReal[rng_.below(std::size(kReal))]) : word();
    }
    // Upper-casing comes after the title is added, so "Dr " may become "DR ", and before the
    // digits, which it would not change.
    if (rng_.below(5) == 0) out = platform::upper(std::string_view(out));
    if (rng_.below(10) == 0) out += " " + digits(1 + rng_.below(4));
    return out;
  }
  std::string number(const std::string& type) {
    if (type == "AGE") return digits(1 + rng_.below(2)) + pick({"", " years", " yo"});
    std::string out;
    // Five outcomes for three prefixes: 3 and 4 fall to the default and leave the number bare. One
    // to four groups of three to five digits follow, so there are at least three digits in a row.
    switch (rng_.below(5)) {
      case 0: out = pick({"INV-", "Ref ", "ACCT ", "No. ", "Policy "}); break;
      case 1: out = pick({"NT", "AB", "X", "QLD"}); break;
      case 2: out = word() + " "; break;
      default: break;
    }
    const auto groups = 1 + rng_.below(4);
    for (std::uint64_t i = 0; i < groups; ++i) {
      if (i) out += pick({" ", "-", "/", "."});
      out += digits(3 + rng_.below(3));
    }
    if (rng_.below(6) == 0) out += pick({"-001", "A", " CR"});
    return out;
  }
  std::string date() {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* kFull[] = {"January", "February", "March", "April", "May", "June", "July", "August",
                                  "September", "October", "November", "December"};
    // Days stop at 28 so that the date exists in every month, February included. Day and month are
    // not zero-padded, and years run from 1930 to 2019.
    const std::string d = std::to_string(1 + rng_.below(28)), m = std::to_string(1 + rng_.below(12));
    const std::string y = std::to_string(1930 + rng_.below(90));
    switch (rng_.below(9)) {
      case 0: return d + "/" + m + "/" + y;
      case 1: return d + "-" + m + "-" + y;
      case 2: return d + "." + m + "." + y;
      case 3: return d + "/" + m + "/" + y.substr(2);
      case 4: return d + "-" + kMonths[rng_.below(12)] + "-" + (rng_.below(2) ? y : y.substr(2));
      case 5: return d + " " + kFull[rng_.below(12)] + " " + y;
      case 6: return y + "-" + m + "-" + d;
      // This form and the default one have no day, so they are not complete dates.
      case 7: return std::string(kFull[rng_.below(12)]) + " " + y;
      default: return "born " + y;
    }
  }
  std::string ipv4() {
    return std::to_string(rng_.below(256)) + "." + std::to_string(rng_.below(256)) + "." +
           std::to_string(rng_.below(256)) + "." + std::to_string(rng_.below(256));
  }
  std::string ipv6() {
    // The colon here and the one added in the first round form the "::", as in "fe80::12:7:4300".
    // Decimal numbers below 10000 are valid as groups of up to four hex digits.
    std::string out = "fe80:";
    for (int i = 0; i < 3; ++i) out += ":" + std::to_string(rng_.below(10000));
    return out;
  }

  // The state runs on from one make() call to the next, so changing the order or number of calls
  // changes all values that follow.
  platform::Rng rng_;
};

// Avoid entries found in `fake`, looked up by substring so that thousands of
// entries stay cheap.
bool holds_avoided(const std::string& fake, const std::set<std::u32string>& avoid, std::size_t longest) {
  // Works on code points, so the lengths agree with the entries, which the caller must have
  // lower-cased as well. longest has to be the length of the longest entry, or longer ones would
  // be missed. The cost depends on the fake's length times longest, not on the number of entries.
  const std::u32string f = platform::lower(std::u32string_view(platform::to_u32(fake)));
  for (std::size_t i = 0; i < f.size(); ++i)
    for (std::size_t n = 2; n <= longest && i + n <= f.size(); ++n)
      if (avoid.count(f.substr(i, n))) return true;
  return false;
}

TEST(ReplacerAtScale, FakesCarryNothingOfAnyValueAndAreNeverShared) {
  // One document per type with 10,000 values, all of them in its avoid set.
  ValueMaker maker(2024);
  for (const std::string& type : kAllTypes) {
    SCOPED_TRACE(type);
    std::vector<std::string> values;
    for (int i = 0; i < 10000; ++i) values.push_back(maker.make(type));
    std::set<std::u32string> avoid;
    std::size_t longest = 0;
    for (const std::string& v : values) {
      const std::u32string t(platform::trim(std::u32string_view(platform::to_u32(v))));
      // Entries under two characters are dropped because the replacer ignores them too; keeping
      // them would not matter to holds_avoided, which starts at length 2.
      if (t.size() < 2) continue;
      avoid.insert(platform::lower(std::u32string_view(t)));
      longest = std::max(longest, t.size());
    }
    Replacer r(pseudo_options(values));
    std::map<std::string, std::string> owner;  // lower-cased fake -> lower-cased value
    std::map<std::string, std::string> first;  // value -> its fake
    int tags = 0, failures = 0;
    for (const std::string& v : values) {
      const std::string fake = r(v, type);
      // Random values can repeat among the 10,000, and a repeat must get the fake recorded for its
      // first mention.
      if (auto [it, added] = first.emplace(v, fake); !added) {
        ASSERT_EQ(it->second, fake) << v;
      }
      // Tags are counted and left out of the checks below: many values may share one, so it would
      // be reported as a shared fake.
      if (is_tag(fake)) {
        ++tags;
        continue;
      }
      // Three kinds of leak: the whole value inside the fake, an identifying piece of it, or some
      // other value of the document. IP addresses skip the second, as they may share octets, and
      // numeric types may keep their glued code letters.
      const bool leak = lower(fake).find(lower(v)) != std::string::npos ||
                        (type != "IP_ADDRESS" && !carried_pii(v, fake, detail::keep_for(type), in(NUMERIC_TYPES, type)).empty()) ||
                        holds_avoided(fake, avoid, longest);
      const auto [it, added] = owner.emplace(lower(fake), lower(v));
      // Owners are compared in lower case, so spellings of one value that differ in case may share
      // a fake.
      const bool shared = !added && it->second != lower(v);
      // The counter moves for each failure, but just the first five are printed; the check after
      // the loop still sees the full number.
      if ((leak || shared) && ++failures <= 5)
        ADD_FAILURE() << (leak ? "leak: '" : "shared: '") << v << "' -> '" << fake << "'";
    }
    EXPECT_EQ(failures, 0);
    std::printf("  %-17s %5zu distinct values, %4d tags\n", type.c_str(), first.size(), tags);
  }
}

// The calls of one document, in reading order.
std::vector<std::pair<std::string, std::string>> document(std::uint64_t seed, int n) {
  ValueMaker maker(seed);
  platform::Rng rng(seed, 9);
  std::vector<std::pair<std::string, std::string>> calls;
  for (int i = 0; i < n; ++i) {
    const std::string& type = kAllTypes[rng.below(kAllTypes.size())];
    calls.emplace_back(maker.make(type), type);
    // The pick may be the entry just added or an older one, so a document has between n and 2n
    // calls. Passing an element of the vector to its own push_back is allowed by the standard
    // library, even when the storage grows.
    if (rng.below(4) == 0) calls.push_back(calls[rng.below(calls.size())]);  // repeated mentions
  }
  return calls;
}

std::vector<std::string> run(const std::vector<std::pair<std::string, std::string>>& calls,
                             std::uint64_t seed = kDefaultSeed) {
  std::vector<std::string> avoid;
  for (const auto& c : calls) avoid.push_back(c.first);
  // The avoid list holds the values of all calls before the first fake is drawn, so an early fake
  // cannot spell a value that is mentioned later.
  Replacer r(pseudo_options(avoid, seed));
  std::vector<std::string> out;
  for (const auto& [v, t] : calls) out.push_back(r(v, t));
  return out;
}

TEST(ReplacerReproducibility, SameDocumentSameFakesWhateverRunsBeside) {
  const auto doc = document(1, 400);
  const auto reference = run(doc);
  EXPECT_EQ(run(doc), reference);
  // The same document again while other replacers draw on other threads,
  // and twice at once.
  std::vector<std::string> beside, again, twin;
  {
    // The jthreads join at the end of the block, and also when a failed assertion leaves the test
    // early. The result vectors are declared outside it, so they outlive the threads and are read
    // once the writing is over.
    std::jthread other([&] {
      for (int i = 0; i < 5; ++i) beside = run(document(100 + i, 400));
    });
    std::jthread copy([&] { twin = run(doc); });
    for (int i = 0; i < 3; ++i) {
      again = run(doc);
      ASSERT_EQ(again, reference);
    }
  }
  EXPECT_EQ(twin, reference);
  // Guards against a run that ignores its seed, which would pass the comparisons above.
  EXPECT_NE(run(doc, kDefaultSeed + 1), reference) << "the seed decides the fakes";
}

// A document as the service redacts one in "pseudo" mode: the avoid set is
// the per-value record's keys, one recording replacer per document.
struct PseudoRun {
  // The copy as UTF-8, followed by the fake-to-original pairs and the original values still found
  // in the copy.
  std::string text;
  RecordingReplacer::Pairs pairs;
  std::vector<std::string> survivors;
};

PseudoRun redact_pseudo(const std::u32string& text, const RawProposals& raw) {
  // The spans are collected first because the replacer needs the document's values before it makes
  // a fake. rec is kept here so that its pairs can be read after apply_redaction has used it.
  auto rec = document_replacer(collect_spans(raw, text).per_value);
  const Redaction red = apply_redaction(raw, text, as_replacer(rec));
  return {platform::to_utf8(red.text), rec->pairs(), surviving_values(red.per_value, red.text)};
}

TEST(ReplacerReproducibility, DocumentsRedactByteIdenticallyAndLeaveNoSurvivor) {
  const std::u32string letter =
      U"Dear Mira Tollan,\n"
      U"Your claim (ref INV-20931) was lodged by MIRA TOLLAN on 12/03/1984's behalf.\n"
      U"Call 0412 345 678 or write to mira.tollan@gmail.com.\n"
      U"Post: 14 Wattle Street, Parramatta NSW 2150 | TFN 123 456 782\n"
      U"Regards, Jo Ng for Harbour Freight Pty Ltd. Thanks, Tollan.\n";
  RawProposals raw(1);
  raw[0].items = std::vector<ProposalItem>{
      {"Mira Tollan", "PERSON"},        {"INV-20931", "REFERENCE_NUMBER"},
      {"12/03/1984", "DATE_OF_BIRTH"},  {"0412 345 678", "PHONE_NUMBER"},
      {"mira.tollan@gmail.com", "EMAIL"}, {"14 Wattle Street, Parramatta NSW 2150", "STREET_ADDRESS"},
      {"123 456 782", "TAX_FILE_NUMBER"}, {"Jo Ng", "PERSON"},
      {"Harbour Freight Pty Ltd", "ORGANIZATION"}};
  const std::u32string other = U"Invoice for Lena Ostrova, 22 Quokka Road, Sale VIC 3850, phone 03 5144 1234.\n";
  RawProposals other_raw(1);
  other_raw[0].items = std::vector<ProposalItem>{
      {"Lena Ostrova", "PERSON"}, {"22 Quokka Road, Sale VIC 3850", "STREET_ADDRESS"}, {"03 5144 1234", "PHONE_NUMBER"}};

  const PseudoRun first = redact_pseudo(letter, raw);
  EXPECT_TRUE(first.survivors.empty()) << first.survivors.front();
  // "TOLLAN" and the closing lone "Tollan" were not proposed on their own, yet they must go along
  // with "Mira Tollan". The spaces in " Ng " restrict that search to the separate word.
  for (const char* gone : {"Mira", "Tollan", "TOLLAN", "0412", "Wattle", "Harbour", " Ng "})
    EXPECT_EQ(first.text.find(gone), std::string::npos) << gone << " in\n" << first.text;
  // The letter has five line breaks, and the copy must keep the same number.
  EXPECT_EQ(std::count(first.text.begin(), first.text.end(), '\n'), 5);
  EXPECT_NE(first.text.find(" | TFN "), std::string::npos) << "the table cell stays";
  ASSERT_FALSE(first.pairs.empty());

  // All three slots exist before the threads start, so each thread writes to its own element and
  // the vector does not reallocate under them.
  std::vector<PseudoRun> runs(3);
  {
    std::jthread beside([&] {
      for (int i = 0; i < 20; ++i) redact_pseudo(other, other_raw);
    });
    std::jthread a([&] { runs[0] = redact_pseudo(letter, raw); });
    std::jthread b([&] { runs[1] = redact_pseudo(letter, raw); });
    runs[2] = redact_pseudo(letter, raw);
  }
  for (const PseudoRun& run : runs) {
    EXPECT_EQ(run.text, first.text);
    EXPECT_EQ(run.pairs, first.pairs);
  }
}

TEST(ReplacerReproducibility, NoFakeSpellsANameOfTheDocument) {
  // The copy of a PDF read "OSCAR" where "ÓSCAR" was redacted: another
  // person's fake came out as the real given name without its accent. 200
  // more people use up the generator's first names, so every name that is
  // not refused is drawn.
  std::u32string text = U"Dear ÓSCAR,\nZoë Kent signed for Renée Ng.\n";
  RawProposals raw(1);
  raw[0].items = std::vector<ProposalItem>{{"ÓSCAR", "PERSON"}, {"Zoë Kent", "PERSON"}, {"Renée Ng", "PERSON"}};
  for (int i = 0; i < 200; ++i) {
    const std::string a(1, static_cast<char>('a' + i % 26)), b(1, static_cast<char>('a' + i / 26));
    const std::string name = "Qu" + a + b + "x Zy" + b + a + "v";
    text += platform::to_u32("Client: " + name + "\n");
    // Each invented person stands in the text and in the proposals, on a line of their own, so the
    // 400 extra tokens all need fakes.
    raw[0].items->push_back({name, "PERSON"});
  }
  const PseudoRun run = redact_pseudo(text, raw);
  EXPECT_TRUE(run.survivors.empty()) << run.survivors.front();
  // The whole copy is searched, not just the fakes, so a real name left in place would fail here
  // as well. Comparing complete words lets a longer word contain "ng".
  for (const std::string& w : folded_words(run.text))
    EXPECT_FALSE(in(std::vector<std::string>{"oscar", "zoe", "kent", "renee", "ng"}, w)) << w << " in the copy";
}

TEST(ReplacerReproducibility, PseudoCopiesLeaveNoSurvivor) {
  // Documents whose fakes the surviving-value check once flagged, so the copy
  // was withheld: the safety test judged literally where the check judges
  // normalised forms.
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> items;
  };
  // "Pty. Ltd." is one value with five mentions, so its one fake follows five different company
  // fakes, each time across a line break. The survivor check then sees the combinations and not
  // just the separate fakes.
  const Case cases[] = {
      {"company names split over two lines, proposed in parts",
       "Acme Holdings\nPty. Ltd. and Birch Traders\nPty. Ltd.; Cobalt Mining\nPty. Ltd.;\n"
       "Delta Foods\nPty. Ltd. with Ember Works\nPty. Ltd.\n",
       {{"Acme Holdings", "ORGANIZATION"}, {"Birch Traders", "ORGANIZATION"},
        {"Cobalt Mining", "ORGANIZATION"}, {"Delta Foods", "ORGANIZATION"},
        {"Ember Works", "ORGANIZATION"}, {"Pty. Ltd.", "ORGANIZATION"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawProposals raw(1);
    // items is reached through -> in the loop below, so it has to hold a list, even an empty one,
    // before the first push_back.
    raw[0].items = std::vector<ProposalItem>{};
    for (const auto& [text, type] : c.items) raw[0].items->push_back({text, type});
    const PseudoRun run = redact_pseudo(platform::to_u32(c.text), raw);
    EXPECT_TRUE(run.survivors.empty()) << run.survivors.front() << " in\n" << run.text;
  }
}

}  // namespace
}  // namespace engine::pseudonym
