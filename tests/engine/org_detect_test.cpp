// Organisation detection (org_items) and the public-organisation test
// (is_public_org, strip_suffix, the gazetteer loader).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/matcher.h"
#include "engine/org_detect.h"
#include "engine/org_gazetteer.h"
#include "platform/unicode.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Item texts joined by " | "; every item must be an ORGANIZATION.
std::string orgs(std::string_view text) {
  // An empty result means that no item was found, which the tables write as "".
  std::string out;
  for (const ProposalItem& it : org_items(platform::to_u32(text))) {
    // The type is optional, so it is compared with a filled optional; an item without a type fails
    // too.
    EXPECT_EQ(it.type, std::optional<std::string>("ORGANIZATION"));
    if (!out.empty()) out += " | ";
    out += it.text;
  }
  return out;
}

// Shared by the item and suffix tables. The string views point at literals, which lets the tables
// be constexpr.
struct Case {
  std::string_view name, text, want;
};

// A candidate is a legal form together with the name words in front of it. At most four name words
// are taken, so "Alpha" falls off "Alpha Beta Gamma Delta Epsilon Pty Ltd", while connectors such
// as "&" are not counted. Caption words are trimmed only at the start of a line or sentence: "Tax
// Invoice From Acme Pty Ltd" becomes "Acme Pty Ltd", but "The" stays in "we paid The Smith Family
// Trust". A final point is left out, and a tab inside a name comes back as a space.
TEST(OrgItems, Candidates) {
  constexpr Case kCases[] = {
      {"heading words trimmed", "Annual Financial Report Of The Smith Family Trust",
       "Smith Family Trust"},
      {"hard form", "paid to Northwind Corporation on", "Northwind Corporation"},
      {"lower-case hard form", "Acme pty ltd", "Acme pty ltd"},
      {"final point of Corp left out", "Acme Corp.", "Acme Corp"},
      {"final point of L.L.C left out", "Acme L.L.C. x", "Acme L.L.C"},
      {"GmbH after a non-ASCII name", "Müller Holdings GmbH", "Müller Holdings GmbH"},
      {"upper-case soft form", "SMITH FAMILY TRUST", "SMITH FAMILY TRUST"},
      {"four words before the form at most", "Alpha Beta Gamma Delta Epsilon Pty Ltd",
       "Beta Gamma Delta Epsilon Pty Ltd"},
      {"capitalised Trust is also a name word", "Acme Trust and ACME TRUST",
       "Acme Trust and ACME TRUST"},
      {"connectors inside", "Friends of Tollan Ltd", "Friends of Tollan Ltd"},
      {"a leading name word that is also boilerplate stays", "Bank of Tollan Ltd",
       "Bank of Tollan Ltd"},
      {"boilerplate-only name with a hard form", "Bond Pty Ltd", "Bond Pty Ltd"},
      {"generic words with a hard form", "Capital Partners Pty Ltd", "Capital Partners Pty Ltd"},
      {"first word kept", "supplier Net Zero Pty Ltd", "Net Zero Pty Ltd"},
      {"public name kept whole", "New Hope Corporation", "New Hope Corporation"},
      {"sentence word that is also a name", "May Pty Ltd", "May Pty Ltd"},
      {"caption words trimmed at the start of a line", "Tax Invoice From Acme Pty Ltd", "Acme Pty Ltd"},
      {"caption words trimmed at the start of a sentence", "Paid. Tax Invoice From Acme Pty Ltd",
       "Acme Pty Ltd"},
      {"inside a sentence every word stays", "we paid The Smith Family Trust", "The Smith Family Trust"},
      {"lower-case caption not taken", "Invoice from Acme Pty Ltd", "Acme Pty Ltd"},
      {"capital of another script", "Østergaard Pty Ltd; Élan Limited",
       "Østergaard Pty Ltd | Élan Limited"},
      {"leading particle", "van Luin PLC", "van Luin PLC"},
      {"particle between names", "Da Costa de Souza Ltd", "Da Costa de Souza Ltd"},
      {"partnership tail taken whole", "Müller GmbH & Co. KG, Berlin", "Müller GmbH & Co. KG"},
      {"connectors do not count toward the four names", "MEI & HAMID SINGH FAMILY TRUST",
       "MEI & HAMID SINGH FAMILY TRUST"},
      {"a firm and company", "paid Quach & Co for advice", "Quach & Co"},
      {"foreign forms as written", "Tollan AG; Vos B.V.; Lund Oy",
       "Tollan AG | Vos B.V | Lund Oy"},
      {"ampersand connector", "Smith & Jones Pty Ltd", "Smith & Jones Pty Ltd"},
      {"two-word form", "Tollan Proprietary Limited", "Tollan Proprietary Limited"},
      {"dotted PLC", "Tollan P.L.C. shares", "Tollan P.L.C"},
      {"tab inside the name", "Tollan\tBuilders Pty Ltd", "Tollan Builders Pty Ltd"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Compares the whole joined list, so an extra item fails the case just as a missing one does.
    EXPECT_EQ(orgs(c.text), c.want);
  }
}

// Shows the difference between hard and soft forms. "Acme pty ltd" is accepted above even in lower
// case, whereas "trust" is also an everyday word and counts only as "Trust" or "TRUST"; "TRust" is
// refused. Generic words alone do not make a name with a soft form, so "Family Trust" and "Managed
// Fund" give nothing. A name does not run across a line feed or carriage return, although a tab is
// accepted.
TEST(OrgItems, NotDistinctiveOrNotACandidate) {
  constexpr Case kCases[] = {
      {"sentence words", "Does the Trust apply", ""},
      {"bare soft form pair", "Family Trust", ""},
      {"generic fund", "Managed Fund", ""},
      {"article", "a Fund", ""},
      {"number before the form", "2024 Trust", ""},
      {"lower-case soft form is prose", "Acme trust", ""},
      {"mixed-case soft form", "Acme TRust", ""},
      {"line break inside", "The Smith\nFamily Trust", ""},
      {"carriage return inside", "Acme\r\nPty Ltd", ""},
      {"a form after a word of grammar is prose", "INCLUDING BUT NOT LIMITED TO", ""},
      {"short forms only as written", "Price Per kg; Adelaide SA 5000; Vinyl lp", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orgs(c.text), c.want);
  }
}

// Repeats are recognised by their lower-cased text, and the first spelling is the one kept. "ACME
// HOLDINGS PTY. LTD" lowers to the same text as "Acme Holdings Pty. Ltd" and is dropped. Points
// are not ignored, so "Pty. Ltd" and "Pty Ltd" remain two items.
TEST(OrgItems, OneItemPerLowerCasedText) {
  constexpr Case kCases[] = {
      {"second spelling differs only in case",
       "Acme Holdings Pty. Ltd. signed; later ACME HOLDINGS PTY. LTD. paid",
       "Acme Holdings Pty. Ltd"},
      {"without the points it is another text", "Acme Holdings Pty. Ltd. and Acme Holdings Pty Ltd",
       "Acme Holdings Pty. Ltd | Acme Holdings Pty Ltd"},
      {"a capitalised word that is not boilerplate joins the name",
       "Acme Holdings Pty. Ltd. Later ACME HOLDINGS PTY. LTD",
       "Acme Holdings Pty. Ltd | Later ACME HOLDINGS PTY. LTD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orgs(c.text), c.want);
  }
}

// Works on whole words of the normalised form: every leading "the" goes, then legal and group
// words are taken off the end until another word is met. "the bhp group limited" loses "the",
// "limited" and "group" and leaves "bhp". "group acme" keeps its first word, and a value made only
// of suffixes ends up empty, which callers must expect.
TEST(StripSuffix, Table) {
  constexpr Case kCases[] = {
      {"group and limited", "the bhp group limited", "bhp"},
      {"several leading the", "the the acme co", "acme"},
      {"pty ltd", "acme holdings pty ltd", "acme"},
      {"only suffixes", "holdings", ""},
      {"the inside a word stays", "theodore ltd", "theodore"},
      {"suffix at the front stays", "group acme", "group acme"},
      {"line feed joins as a space", "acme\nbuilders\ngroup", "acme builders"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_suffix(c.text), c.want);
  }
}

// With nothing listed, the one way left to count as public is a ticker with an exchange suffix. It
// is read from the raw value, because normalising turns the point into a space; blanks around it
// and lower case do not matter.
TEST(IsPublicOrg, EmptyGazetteerKeepsOnlySuffixedTickers) {
  const Gazetteer none;
  EXPECT_TRUE(is_public_org(none, "abc ax", "ABC.AX"));
  EXPECT_TRUE(is_public_org(none, "xyz tsxv", " xyz.tsxv "));
  EXPECT_FALSE(is_public_org(none, "abcdefg ax", "ABCDEFG.AX"));  // seven characters
  // The shape is right but ".XX" is not an accepted suffix, so the shape alone is not enough.
  EXPECT_FALSE(is_public_org(none, "abc xx", "ABC.XX"));
  EXPECT_FALSE(is_public_org(none, "abc ax"));  // the suffix rule needs the raw value
  EXPECT_FALSE(is_public_org(none, "northwind bank ltd", "Northwind Bank Ltd"));
  EXPECT_FALSE(is_public_org(none, ""));
}

TEST(IsPublicOrg, Rules) {
  Gazetteer g;
  // Names are looked up as given and also with the suffix stripped. "the bhp group limited"
  // reaches the entry "bhp" in that way. "santos limited" is listed with its legal form, so
  // "santos pty ltd", which strips to "santos", finds no entry.
  g.exact = {"bhp", "commonwealth bank of australia", "santos limited"};
  // A ticker must be the complete value. "cba holdings" would strip to "cba" but stays private, so
  // tickers are not looked up in the stripped form.
  g.tickers = {"cba"};
  // An issuer matches by itself or as the first word of a fund product, as in "northwind share
  // class a". The name must be followed by a space: "northwindx etf" and the spelling with a line
  // feed both fail. A company ending such as "ltd" rules the product reading out, even when "fund"
  // is present.
  g.issuers = {"northwind"};
  // These are checked ahead of the lists and anywhere in the value, so "bhp family trust" is
  // private although "bhp" is listed.
  g.private_signals = {"family trust", "smsf"};
  struct P {
    std::string_view name, nv;
    bool want;
  };
  constexpr P kCases[] = {
      {"exact full name", "commonwealth bank of australia", true},
      {"exact after stripping the suffix", "the bhp group limited", true},
      {"no loose substring", "bhp billiton mining", false},
      {"a private signal wins over exact", "bhp family trust", false},
      {"a private signal anywhere", "acme smsf pty ltd", false},
      {"full-form entry: listed name", "santos limited", true},
      {"full-form entry: other legal form", "santos pty ltd", false},
      {"ticker", "cba", true},
      {"ticker with more words", "cba holdings", false},
      {"issuer brand itself", "northwind", true},
      {"issuer product", "northwind share class a", true},
      {"issuer product with S&P", "northwind s p 500 etf", true},
      {"issuer company", "northwind indexed fund ltd", false},
      {"issuer prefix without fund signal", "northwind consulting", false},
      {"issuer company never by prefix", "northwind consulting pty ltd", false},
      {"brand in the middle", "the northwind global etf", false},
      {"brand glued to the next word", "northwindx etf", false},
      {"brand across a line break", "northwind\nglobal etf", false},
      {"issuer product that is a family trust", "northwind family trust", false},
      {"unknown", "tollan builders", false},
  };
  for (const P& c : kCases) {
    SCOPED_TRACE(c.name);
    // No raw value is passed, so the rule for suffixed tickers cannot decide any of these cases.
    EXPECT_EQ(is_public_org(g, c.nv), c.want);
  }
}

// Gives each test a directory of its own and removes it with everything in it afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/org_gaz_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the directories in between, so a nested name like
  // "share/sidecar/data/public_orgs.json" works. The temporary stream is closed before the path is
  // returned, so the file can be read at once.
  std::string write(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
    return p.string();
  }
  fs::path dir_;
};

using GazetteerFile = TempDir;

TEST_F(GazetteerFile, LoadsTheFourKeys) {
  // "comment" is not one of the four keys and holds a number, yet loading succeeds: unknown keys
  // are ignored whatever their type.
  const Gazetteer g = load_gazetteer(write("g.json", R"({
      "exact": ["bhp", "asic"], "tickers": ["cba"], "issuers": ["zeta", "alpha"],
      "private_signals": ["smsf"], "comment": 3})"));
  EXPECT_EQ(g.exact, (std::unordered_set<std::string>{"bhp", "asic"}));
  EXPECT_EQ(g.tickers, (std::unordered_set<std::string>{"cba"}));
  EXPECT_EQ(g.issuers, (std::vector<std::string>{"zeta", "alpha"}));  // file order kept
  EXPECT_EQ(g.private_signals, (std::vector<std::string>{"smsf"}));

  // A key that is absent leaves its list empty and does not make the file invalid.
  const Gazetteer partial = load_gazetteer(write("p.json", R"({"tickers": ["cba"]})"));
  EXPECT_TRUE(partial.exact.empty());
  EXPECT_EQ(partial.tickers.size(), 1u);
}

// Loading is all or nothing. In the fourth case "exact" is well formed, but the number among the
// tickers empties the complete result, so a half-read gazetteer is never used. The loader must
// also return normally, since an exception would fail the test.
TEST_F(GazetteerFile, BrokenFilesGiveAnEmptyGazetteer) {
  struct B {
    std::string_view name, body;
  };
  constexpr B kCases[] = {
      {"not JSON", "{\"exact\": [\"bhp\""},
      {"not an object", "[\"bhp\"]"},
      {"key not an array", R"({"exact": "bhp"})"},
      {"entry not a string", R"({"exact": ["bhp"], "tickers": [1]})"},
      {"empty file", ""},
  };
  for (const B& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the gazetteer has to be read anew on every call.
    const Gazetteer g = load_gazetteer(write("b.json", std::string(c.body)));
    EXPECT_TRUE(g.exact.empty() && g.tickers.empty() && g.issuers.empty() &&
                g.private_signals.empty());
  }
  EXPECT_TRUE(load_gazetteer((dir_ / "missing.json").string()).exact.empty());
  EXPECT_TRUE(load_gazetteer(dir_.string()).exact.empty());  // a directory
}

TEST_F(GazetteerFile, DefaultPathPrefersTheInstalledCopy) {
  // Neither the program nor its "bin" directory exists; the path only serves as the starting point
  // for finding the installed data.
  const std::string exe = (dir_ / "bin" / "sidecar").string();
  const std::string source_copy = std::string(SIDECAR_SOURCE_DIR) + "/data/public_orgs.json";
  // The same argument is used before and after the file is written, so only the file's existence
  // can change the answer. From "bin/sidecar" the installed copy is looked up at
  // "share/sidecar/data" beside "bin".
  EXPECT_EQ(default_gazetteer_path(exe), source_copy);  // nothing installed yet
  const std::string installed = write("share/sidecar/data/public_orgs.json", "{}");
  EXPECT_EQ(default_gazetteer_path(exe), installed);
  // The test binary runs from the build tree, so it reads the source copy.
  EXPECT_EQ(default_gazetteer_path(), source_copy);
}

// The only test that touches the process-wide gazetteer, so that GAZ_PATH is
// set before its first load whichever way the tests are run.
TEST_F(GazetteerFile, GazPathOverridesTheDefault) {
  // Must run before the first is_public_org call without a gazetteer argument, because that call
  // loads the process-wide one. setenv copies the string, so the temporary path may go away
  // afterwards.
  ASSERT_EQ(setenv("GAZ_PATH", write("own.json", R"({"exact": ["zzq test org"]})").c_str(), 1), 0);
  EXPECT_TRUE(is_public_org(std::string_view("zzq test org ltd")));
  EXPECT_TRUE(is_public_org(std::u32string_view(U"zzq test org")));
  // This name is in the shipped file, so a negative answer shows that the override replaces the
  // default list and does not add to it.
  EXPECT_FALSE(is_public_org(std::string_view("commonwealth bank of australia")));
  EXPECT_TRUE(is_public_org(std::u32string_view(U"abc ax"), std::u32string_view(U"ABC.AX")));
  // The file is deleted in TearDown, so the variable must not go on pointing at it.
  unsetenv("GAZ_PATH");
}

// The shipped file: well formed, in normalised form, and doing its job.
TEST(ShippedGazetteer, NormalisedAndUseful) {
  // Loaded into a local object through an explicit path, which leaves the process-wide gazetteer
  // and GAZ_PATH out of this test.
  const Gazetteer g = load_gazetteer(std::string(SIDECAR_SOURCE_DIR) + "/data/public_orgs.json");
  // Lower bounds, so entries can be added freely. They also catch a missing or broken file, which
  // loads as an empty gazetteer and would let the loops below pass without checking anything.
  ASSERT_GT(g.exact.size(), 500u);
  ASSERT_GT(g.tickers.size(), 100u);
  ASSERT_GT(g.issuers.size(), 20u);
  ASSERT_FALSE(g.private_signals.empty());

  // Entries are compared with normalised values, so one that is not in that form could never
  // match: "S&P" has to be listed as "s p".
  auto check_normalised = [](const std::string& s) {
    EXPECT_EQ(platform::to_utf8(normalized_value(platform::to_u32(s))), s) << s;
  };
  for (const auto& s : g.exact) check_normalised(s);
  for (const auto& s : g.tickers) check_normalised(s);
  for (const auto& s : g.issuers) check_normalised(s);
  for (const auto& s : g.private_signals) check_normalised(s);
  // A private signal outranks an exact entry, so a listed name that contains one could never be
  // reported as public.
  for (const auto& name : g.exact)
    for (const auto& signal : g.private_signals)
      EXPECT_EQ(name.find(signal), std::string::npos) << name << " holds " << signal;

  struct P {
    std::string_view nv;
    bool want;
  };
  // Several rows come in pairs that differ only in legal form, such as "santos limited" and
  // "santos pty ltd"; a new entry for a common word should bring such a pair with it.
  constexpr P kCases[] = {
      {"australian taxation office", true},
      {"commonwealth bank of australia", true},
      {"bhp group limited", true},
      {"westpac banking corporation", true},
      {"federal court of australia", true},
      {"hm revenue and customs", true},
      {"canada revenue agency", true},
      {"ishares core s p asx 200 etf", true},
      {"vanguard australian shares index etf", true},
      {"vas", true},
      {"santos limited", true},
      {"santos pty ltd", false},
      {"smith family trust", false},
      {"smith super fund", false},
      {"vanguard family trust", false},
      {"tollan smsf pty ltd", false},
      {"northwind consulting pty ltd", false},
      // Listed names that are ordinary words or surnames are listed only in
      // full, so a private company of that name stays private.
      {"apple inc", true},
      {"apple pty ltd", false},
      {"coles group limited", true},
      {"coles pty ltd", false},
      {"rea group", true},
      {"rea pty ltd", false},
      {"magellan pty ltd", false},
      {"steadfast pty ltd", false},
  };
  // The value is added to the message because this loop sets no trace, and a bare true or false
  // would not tell which row failed.
  for (const P& c : kCases) EXPECT_EQ(is_public_org(g, c.nv), c.want) << c.nv;
}

}  // namespace
}  // namespace engine
