// Names known by their context: after a relation word, and in a request to
// get in touch before a phone number or an e-mail address.
#include "engine/context_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace engine {
namespace {

// "'name'; 'name'" in output order.
std::string names(std::string_view text) {
  // The quotes show where each item ends: 'Mira Jane' is one name, while 'Mira'; 'Jane' would be
  // two. An empty result means that nothing was proposed.
  std::string out;
  for (const ProposalItem& it : context_name_items(platform::to_u32(text))) {
    if (!out.empty()) out += "; ";
    out += "'" + it.text + "'";
    // Checked here so that each table row also tests the type, though its want holds only texts.
    EXPECT_EQ(it.type, "PERSON");
  }
  return out;
}

// Views of literals let the tables be constexpr. The want is written in the format of names().
struct Case {
  std::string_view name, text, want;
};

// The rows also fix where a name starts and ends: the title in "Dr Priya Ramanathan" and the 's of
// "Tom's" are left out, and a fourth word, Ferreira, is cut off. One line break may stand between
// relation word and name, two may not.
TEST(ContextNames, AfterRelationWords) {
  constexpr Case kCases[] = {
      {"lone given name", "Her husband Margareta can be reached on 0412 345 678.", "'Margareta'"},
      {"after 'my'", "Please ask my daughter Aisha about it.", "'Aisha'"},
      {"between commas", "I spoke to his partner, Tom, yesterday.", "'Tom'"},
      {"full name after a form label", "Spouse: Dr Priya Ramanathan", "'Priya Ramanathan'"},
      {"wrapped paragraph", "Her husband\nJann can be reached on +61 434 485 000.", "'Jann'"},
      {"accents, hyphen, apostrophe", "my fiancée Zoë O'Brien-Ngata and her carer Søren",
       "'Zoë O'Brien-Ngata'; 'Søren'"},
      {"possessive", "my son Tom's car", "'Tom'"},
      {"capitals", "HER HUSBAND TUOMO CAN BE REACHED", "'TUOMO'"},
      {"at most three words", "my wife Anna Maria Luisa Ferreira", "'Anna Maria Luisa'"},
      // What must stay.
      {"a common word after the relation word", "My husband and I moved. Her husband Works there.", ""},
      {"a pronoun or a label", "his wife She said; Daughter Name: see above", ""},
      {"inside a longer word", "Johnson Grandsonville Anderson; 298 BUI5SON BLVD", ""},
      {"no capital", "my partner tom", ""},
      {"benefits named after relatives", "Carer Payment, Child Care Subsidy, Spouse Tax Offset, Partner Visa", ""},
      {"two line breaks", "Her husband\n\nJann", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The whole string is compared, so an extra item or a changed order fails as well as a missing
    // name.
    EXPECT_EQ(names(c.text), c.want);
  }
}

// Verb and name are not enough: "Call Mira Tollan" gives a name before "on 0412 345 678" and none
// before "on Monday". A number after it is not enough either, since Centrelink and Customer
// Service stay.
TEST(ContextNames, InContactRequests) {
  constexpr Case kCases[] = {
      {"call on a mobile", "Call Mira Tollan on 0412 345 678.", "'Mira Tollan'"},
      {"lower-case verb, landline in brackets", "please contact Jo Ng on (02) 8226 1655", "'Jo Ng'"},
      {"e-mail at an address", "Email Ana-María López at ana.lopez@example.com.", "'Ana-María López'"},
      {"international number", "Ask for Wiremu at +64 21 123 4567", "'Wiremu'"},
      // What must stay.
      {"a public body", "Contact Centrelink on 13 24 68 or the ATO on 13 28 61.", ""},
      {"a help desk", "Call Us on 1300 000 000; contact Customer Service on 13 22 00", ""},
      {"no number or address after it", "Call Mira Tollan on Monday.", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so the remaining rows still run after a failure.
    EXPECT_EQ(names(c.text), c.want);
  }
}

// The title itself is never part of the item, while initials and particles are, as in 'A. van der
// Eklund'. An initial alone, as in "Dr. J.", gives nothing.
TEST(ContextNames, AfterTitles) {
  constexpr Case kCases[] = {
      {"signature in capitals", "Kind regards\nDR K. MENDOZA\n", "'K. MENDOZA'"},
      {"initial and surname", "Dr P. Cid\nCardiology department", "'P. Cid'"},
      {"particles", "Re: Mrs A. van der Eklund, DOB 1947-10-20", "'A. van der Eklund'"},
      {"greeting", "Dear Dr Cid,", "'Cid'"},
      // What must stay.
      {"Drive after a street name", "18 Nelson Dr Frankston, VIC 3199", ""},
      {"software", "Open it in MS Word or MS Excel.", ""},
      {"titles alone", "Mr and Mrs; Dr. J.", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(c.text), c.want);
  }
}

// The name ends before the amount: "Lala Amat 12.00" gives 'Lala Amat'. Words for accounts and
// banks in the same place give nothing, in capitals or not.
TEST(ContextNames, InTransfers) {
  constexpr Case kCases[] = {
      {"statement lines", "14 SEPTEMBER 2018  TRANSFER TO AHMED PEIXOTO    169.16\nTransfer from Lala Amat 12.00",
       "'AHMED PEIXOTO'; 'Lala Amat'"},
      // What must stay.
      {"own accounts and banks", "Transfer to Savings; TRANSFER FROM NETBANK; Transfer to Other Account; "
                                 "transfer to Commonwealth Bank", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(c.text), c.want);
  }
}

// Labels can share a line, so a value has to stop at the next one: IRMA ends where OTHER GIVEN
// NAMES begins. "SURNAME OR FAMILY NAME" yields only AMATO, with no part of the label taken as a
// name.
TEST(ContextNames, AfterNameLabels) {
  constexpr Case kCases[] = {
      {"tax return in capitals",
       "TITLE MRS   SURNAME OR FAMILY NAME AMATO\nFIRST GIVEN NAME IRMA   OTHER GIVEN NAMES NESFE\n",
       "'AMATO'; 'IRMA'; 'NESFE'"},
      {"mixed case with a colon", "Surname: Tollan\nGiven names: Mira Jane\n", "'Tollan'; 'Mira Jane'"},
      {"spouse's name", "Spouse's name Nikita Merle", "'Nikita Merle'"},
      // What must stay.
      {"a label without a name", "Surname or family name\nFirst name (as on your passport)", ""},
      {"an account's kind", "Account name: Business Cheque Account", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // For the label without a name, the empty want also shows that the next line's label is not
    // taken as its value.
    EXPECT_EQ(names(c.text), c.want);
  }
}

}  // namespace
}  // namespace engine
