// The judgement between the detectors and span collection: words that must
// stay, names that are also words, values of the wrong shape, and the
// whole union on a letter and an e-mail thread.
#include "engine/value_judge.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/detect.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace engine {
namespace {

// The verdict on the first occurrence of `value` in `text` proposed as
// `type`: "-" for none, else the proposed text and its type.
std::string verdict(std::string_view text, std::string_view value, std::string_view type) {
  // Searching in UTF-32 makes the offsets code points, which judge_span is given. In "18 BAYÓN
  // CIRCUIT" the accented letter is one code point but two bytes in UTF-8, so byte offsets would
  // cut the value in the wrong place.
  const std::u32string t = platform::to_u32(text);
  const std::u32string v = platform::to_u32(value);
  const std::size_t p = t.find(v);
  // No row of the table expects this string, so a mistyped value fails its case instead of passing
  // for a refusal, "-".
  if (p == std::u32string::npos) return "value not in text";
  // The judge gets the whole text with the range, not just the value, because the words around it
  // decide and because it may move either end. "Hemi" in "the daughter of Hemi Walker" goes in as
  // 16 to 20 and comes back as 16 to 27.
  const auto r = judge_span(t, p, p + v.size(), type);
  if (!r) return "-";
  // Cut from the text by the returned offsets rather than taken from `value`, so that a widened or
  // narrowed span shows in the result: "SYDNEY (Reuters" comes back as "Reuters".
  return platform::to_utf8(t.substr(r->s, r->e - r->s)) + "=" + r->type;
}

// The views point at string literals, which live as long as the program. The rows are filled by
// position, so the order of these fields must match the table.
struct Case {
  std::string_view name, text, value, type, want;
};

// Rows come in contrasting pairs where the same kind of value gets different answers by its
// surroundings. "Hope" is a name after "Dear Mrs" but not in "Hope you are well.", and four
// figures are kept after "pin is" but refused after "db.internal:". A change that mends one row
// should be checked against its opposite. The wanted text may be longer than the proposed one
// ("478 COLE" becomes "478 COLE ROAD"), shorter ("Thanks Priya" becomes "Priya"), or the same
// under another type ("1351 9844" goes from DATE_OF_BIRTH to PHONE_NUMBER).
constexpr Case kCases[] = {
    // Words that must stay.
    {"pronoun", "Thank you for your call.", "your", "PERSON", "-"},
    {"weekday", "Thank you for your call on Tuesday.", "Tuesday", "PERSON", "-"},
    {"closing word", "Kind regards,\nPriya", "Kind", "PERSON", "-"},
    {"header words", "Sent: Monday\nSubject: RE: FW: Results", "FW", "PERSON", "-"},
    {"sentence start", "Did you get the figures?", "Did", "PERSON", "-"},
    {"form heading", "SECTION A - POLICYHOLDER DETAILS", "SECTION A", "PERSON", "-"},
    {"article before capitals", "FOR A PARTICULAR PURPOSE.", "A PARTICULAR PURPOSE", "PERSON", "-"},
    {"sentence end inside", "of the Program.  Hope you are well", "Program.  Hope", "PERSON", "-"},
    {"name before a sentence end", "the late Len Pryor. Grant and Hope give thanks", "Len Pryor. Grant", "PERSON", "Len Pryor=PERSON"},
    {"name after a sentence end", "on Tuesday. Sunny Okafor will call", "Tuesday. Sunny Okafor", "PERSON", "Sunny Okafor=PERSON"},
    {"list item", "of the Modified Version:\nD. Preserve all the copyright", "D. Preserve", "PERSON", "-"},
    {"legal drafting", "Hereinafter called the Licensee", "Hereinafter", "PERSON", "-"},
    {"date as address", "signature of Ty Coon, 1 April 1989\n", "1 April 1989", "STREET_ADDRESS", "-"},
    {"public site", "see www.gnu.org/licenses for details", "www.gnu.org/licenses", "EMAIL", "-"},
    {"two ordinary words", "This is the Covered Software of the work.", "Covered Software", "PERSON", "-"},
    {"licence title", "the GNU General Public License applies", "GNU General Public License", "PERSON", "-"},
    {"lower-case word", "the terms are unenforceable here", "unenforceable", "PERSON", "-"},
    {"city alone", "Shares fell in Sydney on Friday.", "Sydney", "PERSON", "-"},
    {"country as address", "He moved to the United Kingdom.", "United Kingdom", "STREET_ADDRESS", "-"},
    {"number as address", "Monday, 3 March 2025", "3", "STREET_ADDRESS", "-"},
    {"statute", "Under the Social Security Act 1991 we pay.", "Social Security Act 1991", "PERSON", "-"},
    {"month as birth date", "on 2 November 2026", "November", "DATE_OF_BIRTH", "-"},
    {"recent date", "Payment starts on 2 November 2026.", "2 November 2026", "DATE_OF_BIRTH", "-"},
    {"amount", "$780 per week", "780", "DATE_OF_BIRTH", "-"},
    {"year as phone", "in 2019 we moved", "2019", "PHONE_NUMBER", "-"},
    {"business line", "call us on 1300 552 019 today", "1300 552 019", "PHONE_NUMBER", "-"},
    {"language", "She speaks English at home.", "English", "PERSON", "-"},
    {"log time", "09:14:41.902Z WARN retry", "41.902Z WARN", "DATE_OF_BIRTH", "-"},
    {"commit hash", "commit 3f9a2b7c1d4e5f60718293a4b5c6d7e8f9012345", "3f9a2b7c1d4e5f60718293a4b5c6d7e8f9012345", "USERNAME", "-"},
    {"product version", "agent=Mozilla/5.0 (X11)", "Mozilla/5.0", "EMAIL", "-"},
    {"port", "db.internal:5432 slow", "5432", "NATIONAL_ID", "-"},
    {"role under a name", "Priya Raman\nClaims Officer", "Claims Officer", "PERSON", "-"},
    {"legal form alone", "Harbourside Insurance Pty Ltd", "Pty Ltd", "ORGANIZATION", "-"},
    {"dateline", "SYDNEY (Reuters) - The bank", "SYDNEY (Reuters", "ORGANIZATION", "Reuters=ORGANIZATION"},
    // Names that are also words, where they stand as names.
    {"greeting", "Hi Summer,\nThanks for the results.", "Summer", "PERSON", "Summer=PERSON"},
    {"title", "Dear Mrs Hope,", "Hope", "PERSON", "Hope=PERSON"},
    {"sign-off", "Kind regards,\nGrant\n", "Grant", "PERSON", "Grant=PERSON"},
    {"relation", "the daughter of Hemi Walker", "Hemi", "PERSON", "Hemi Walker=PERSON"},
    {"name label", "ACCOUNT NAME AUTUMN PRINCE", "AUTUMN PRINCE", "PERSON", "AUTUMN PRINCE=PERSON"},
    {"chat speaker", "[10:54 pm] Till: I'm at the station", "Till", "PERSON", "Till=PERSON"},
    {"name line in capitals", "RESI I MENDE\n", "RESI", "PERSON", "RESI=PERSON"},
    {"ticker", "ASX code WES today", "WES", "PERSON", "-"},
    {"name misread with a figure", "First given name RIC0   Other", "RIC0", "PERSON", "RIC0=PERSON"},
    {"word name without a place", "Hope you are well.", "Hope", "PERSON", "-"},
    {"lower-case name after thanks", "thanks priya, see you", "priya", "PERSON", "priya=PERSON"},
    // The leaks: surnames, particles, initials.
    {"greeting cut off", "Thanks Priya for the call", "Thanks Priya", "PERSON", "Priya=PERSON"},
    {"surname left out", "David Snow said the meeting is on", "David", "PERSON", "David Snow=PERSON"},
    {"particle", "Lillemor von Coutts\tChild", "Lillemor von", "PERSON", "Lillemor von Coutts=PERSON"},
    {"initial and surname", "signed R. Tupou today", "R. Tupou", "PERSON", "R. Tupou=PERSON"},
    {"initial before ordinary word", "A Torrent\t35%", "A Torrent", "PERSON", "A Torrent=PERSON"},
    {"nickname in quotes", "and Nikolaos \"Nick\" Papadopoulos request", "Nikolaos", "PERSON", "Nikolaos \"Nick\" Papadopoulos=PERSON"},
    {"word name before a nickname", "see our treasurer, Rosemary \"Ro\" Baxter.", "Rosemary", "PERSON", "Rosemary \"Ro\" Baxter=PERSON"},
    {"apostrophe", "Call Sione Tu'ipulotu now", "Sione Tu'ipulotu", "PERSON", "Sione Tu'ipulotu=PERSON"},
    {"hyphenated over a line", "Mccarty, E-\nman | Spouse", "Mccarty, E-\nman", "PERSON", "Mccarty, E-\nman=PERSON"},
    {"long birth date", "born on the 5th day of February 1987", "the 5th day of February 1987", "DATE_OF_BIRTH", "the 5th day of February 1987=DATE_OF_BIRTH"},
    {"masked account", "Card *****0560 debited", "0560", "BANK_ACCOUNT", "0560=BANK_ACCOUNT"},
    {"PIN", "pin is 2589 ok", "2589", "NATIONAL_ID", "2589=NATIONAL_ID"},
    {"street word left out", "478 COLE ROAD   Record date", "478 COLE", "STREET_ADDRESS", "478 COLE ROAD=STREET_ADDRESS"},
    // Types set right.
    {"identifier as date", "Policy HX-4471902 renewed", "HX-4471902", "DATE_OF_BIRTH", "HX-4471902=REFERENCE_NUMBER"},
    {"address as name", "18 BAYÓN CIRCUIT   Spouse", "BAYÓN CIRCUIT", "PERSON", "18 BAYÓN CIRCUIT=STREET_ADDRESS"},
    {"practice as name", "LEVY MEDICAL CENTRE\n", "LEVY MEDICAL CENTRE", "PERSON", "LEVY MEDICAL CENTRE=ORGANIZATION"},
    {"account name as person", "user=jsmith2 agent", "jsmith2", "PERSON", "jsmith2=USERNAME"},
    {"web address as e-mail", "see www.teuvoekman.com.au", "www.teuvoekman.com.au", "EMAIL", "www.teuvoekman.com.au=URL"},
    {"phone as birth date", "can be reached on 1351 9844.", "1351 9844", "DATE_OF_BIRTH", "1351 9844=PHONE_NUMBER"},
    {"house number cut from its street", "83 CASTILLO CCT        Payment date", "83", "STREET_ADDRESS", "83 CASTILLO CCT=STREET_ADDRESS"},
    {"postal word as name", "LOCKED BAG 47        Spouse", "LOCKED BAG", "PERSON", "LOCKED BAG 47=STREET_ADDRESS"},
    {"given name before an initial", "OTTILIE T CABO\n", "T CABO", "PERSON", "OTTILIE T CABO=PERSON"},
    {"surname on the next line", "JEANNETTE HEKKER\nKnight\n", "JEANNETTE HEKKER\nKnight", "PERSON", "JEANNETTE HEKKER\nKnight=PERSON"},
    {"figures as address", "Medicare 9311 89789 0   303-58289", "303-58289", "STREET_ADDRESS", "303-58289=REFERENCE_NUMBER"},
};

TEST(ValueJudge, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it, and the trace
    // names the row that failed.
    EXPECT_EQ(verdict(c.text, c.value, c.type), c.want);
  }
}

// judge_items has no document to look at, so it can drop an item or trim it but has no
// neighbouring words to widen it with. Of the six items, "your" and "2019" go, "Thanks Priya"
// loses its greeting, and the other three pass unchanged. "A. van der Eklund" checks that an
// initial and lower-case particles do not count against a name.
TEST(ValueJudge, ItemsKnownByTheirTextKeepWhatTheirDetectorSaw) {
  // Only the shape and the words that never name anyone: a model's name made
  // of ordinary words stays, since the model saw its context.
  const auto out = judge_items({{"Summer Grant", "PERSON"},
                                {"your", "PERSON"},
                                {"Thanks Priya", "PERSON"},
                                {"2019", "PHONE_NUMBER"},
                                {"A. van der Eklund", "PERSON"},
                                {"0412 345 678", "PHONE_NUMBER"}});
  std::string got;
  // The type is optional. A missing one prints as nothing after the equals sign, so losing a type
  // on the way fails the comparison below.
  for (const auto& it : out) got += it.text + "=" + it.type.value_or("") + "; ";
  // One joined string checks the texts, their types, their number and their order together. The
  // survivors must keep the order in which they were given.
  EXPECT_EQ(got, "Summer Grant=PERSON; Priya=PERSON; A. van der Eklund=PERSON; 0412 345 678=PHONE_NUMBER; ");
}

// The lists differ in strength. A common word may still be a name, as "Grant" is in the table
// above, while a never-name word is refused even when a detector proposed it by its text. Putting
// a word such as "Summer" on the stricter list would therefore lose real names. "Tollan" is the
// control that must be on neither the common nor the place list.
TEST(ValueJudge, WordLists) {
  // The capital in "Grant", the lower case of "tuesday" and the capitals of "YOUR" below show that
  // lookups do not depend on the case of the word.
  EXPECT_TRUE(common_word(U"Grant"));
  EXPECT_TRUE(common_word(U"tuesday"));
  EXPECT_FALSE(common_word(U"Tollan"));
  EXPECT_TRUE(never_name_word(U"YOUR"));
  EXPECT_FALSE(never_name_word(U"Summer"));
  EXPECT_TRUE(place_name(U"France"));
  EXPECT_TRUE(place_name(U"Sydney"));
  EXPECT_FALSE(place_name(U"Tollan"));
}

// The letter a new user tried: only the personal values go, in tag mode.
TEST(ValueJudge, LetterKeepsItsWords) {
  // Runs with the real tagger weights and a default-constructed Student. Tagger::load throws if
  // the model file is absent, so this test needs it in the source tree. The std::string is there
  // because two character arrays cannot be joined with +.
  const Detectors d{Student{}, Tagger::load(std::string(SIDECAR_SOURCE_DIR) + "/models/tagger/tagger.bin")};
  const std::u32string text = platform::to_u32(
      "Dear Mrs Tollan,\n\nThank you for your call on Tuesday about your claim. Your claim for\n"
      "the damage at 14 Harbour Street, Balmain NSW 2041 has been approved. Payment of $780 per\n"
      "week will start on 2 November 2026.\n\nIf you have any questions, please call Priya on\n"
      "02 9876 5432.\n\nKind regards,\n\nPriya Raman\nClaims Officer\n");
  // The items carry a text and a type but no position. apply_redaction searches the letter for
  // them again, which is how the "Priya" in the middle and the one in the signature can both be
  // covered.
  const auto items = fresh_items(d, text);
  const Redaction r = apply_redaction(RawProposals{ProposalRecord{items}}, text);
  const std::string out = platform::to_utf8(r.text);
  // These phrases hold the likely false hits: a weekday, an amount, a recent date, a closing word
  // and a job title. The second one runs over a line break, so it also fails if that line feed is
  // lost. The third stops just before the name that has to go.
  for (std::string_view keep : {"Thank you for your call on Tuesday about your claim. Your claim for",
                                "Payment of $780 per\nweek will start on 2 November 2026.",
                                "If you have any questions, please call", "Kind regards,", "Claims Officer"})
    EXPECT_NE(out.find(keep), std::string::npos) << keep << "\n" << out;
  // Fragments are searched for instead of whole values, so a half-redacted one is caught too:
  // "9876" would still be found if only the area code or the last four figures had been replaced,
  // and "Raman" if the tag covered the first name alone.
  for (std::string_view gone : {"Tollan", "Priya", "Raman", "14 Harbour Street", "9876"})
    EXPECT_EQ(out.find(gone), std::string::npos) << gone << "\n" << out;
  // This looks only for values recorded in per_value, so it cannot notice one that no detector
  // proposed. The list above covers that side, and both checks are needed.
  EXPECT_TRUE(surviving_values(r.per_value, r.text).empty());
}

}  // namespace
}  // namespace engine
