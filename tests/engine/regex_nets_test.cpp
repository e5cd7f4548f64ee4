/*
 * Checks the pattern-based proposals of net_items, the ranges of locality_ranges and four check
 * functions against tables of short texts. The net_items tests send their text through nets(),
 * which converts it to UTF-32, runs the nets and renders the items as one string, so a row
 * compares type, exact source text and order together. Near misses have an empty expected string.
 * Since the whole result is compared, an extra, missing or reordered item fails its row. The tests
 * share no state and can run in any order.
 */
#include "engine/regex_nets.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace engine {
namespace {

// "TYPE 'text'; TYPE 'text'" in output order.
std::string render(const std::vector<ProposalItem>& items) {
  // Stays empty for an empty list, which is what the rows expecting "" compare against.
  std::string out;
  for (const ProposalItem& it : items) {
    if (!out.empty()) out += "; ";
    out += it.type.value_or("?") + " '" + it.text + "'";
  }
  return out;
}

std::string nets(std::string_view text) { return render(net_items(platform::to_u32(text))); }

// The views point at string literals, which outlive the tables and let the arrays be constexpr.
struct Case {
  std::string_view name, text, want;
};

// An IBAN holds when, with its first four characters moved to the end and letters read as 10 to
// 35, it leaves 1 modulo 97; turning GB82 into GB83 therefore yields no item. Spaces inside the
// value stay in the item's text. The DE89 row shows that net_items lists overlapping shapes side
// by side instead of choosing between them.
TEST(NetItems, Ibans) {
  constexpr Case kCases[] = {
      {"spaced IBAN", "IBAN GB82 WEST 1234 5698 7654 32.",
       "IBAN_OR_SWIFT 'GB82 WEST 1234 5698 7654 32'"},
      {"compact IBAN", "pay to GB82WEST12345698765432 today",
       "IBAN_OR_SWIFT 'GB82WEST12345698765432'"},
      // The match runs on into ' ABC'; cut back at its spaces, the IBAN holds.
      {"following word left out", "GB82WEST12345698765432 ABC", "IBAN_OR_SWIFT 'GB82WEST12345698765432'"},
      {"BIC after the IBAN", "IBAN DE89 3704 0044 0532 0130 00 BIC COBADEFFXXX",
       // Phone shapes inside it are claimed by the longer IBAN.
       "IBAN_OR_SWIFT 'DE89 3704 0044 0532 0130 00'; PHONE_NUMBER '0044 0532 0130'; "
       "PHONE_NUMBER '0532 0130 00'"},
      {"bad check digits", "GB83 WEST 1234 5698 7654 32", ""},
  };
  for (const Case& c : kCases) {
    // Names the row, since a failure would otherwise point at the one EXPECT_EQ shared by the
    // whole table. EXPECT instead of ASSERT lets the later rows run after a failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nets(c.text), c.want);
  }
}

// Rows pin where a number ends and how many digits it needs. '+61 2 9999 1234' has 11 digits and
// takes in neither a further group 5678 nor the start of 5.00. '+61 2 999' has 6, below the 8 that
// intl_phone_ok accepts in the Validators table. '+44 (0) 20 7946 0958' counts as 12, without the
// bracketed zero.
TEST(NetItems, Phones) {
  // One stretch can match several shapes, and each distinct text becomes its own item: '07700 900
  // 297' also gives '07700 900', and '+1 212 555 1234' also gives the national number inside it.
  // Two groups of four are taken as a local number in 9876 5432 but not in 2019 2020, where both
  // halves read as years.
  constexpr Case kCases[] = {
      // The fifteen digits after the plus happen to pass Luhn as well.
      {"surplus group beyond the 61 limit", "+61 2 9999 1234 5678",
       "CREDIT_CARD '61 2 9999 1234 5678'; PHONE_NUMBER '+61 2 9999 1234'"},
      {"trailing amount cut", "call +61 2 9999 1234 5.00 now", "PHONE_NUMBER '+61 2 9999 1234'"},
      {"sentence end stops", "+61 2 9999 1234. Next", "PHONE_NUMBER '+61 2 9999 1234'"},
      {"bracketed trunk zero not counted", "+44 (0) 20 7946 0958",
       "PHONE_NUMBER '+44 (0) 20 7946 0958'"},
      {"international and the NANP number inside", "+1 212 555 1234",
       "PHONE_NUMBER '+1 212 555 1234'; PHONE_NUMBER '212 555 1234'"},
      {"bracketed area code", "(02) 8226 1655", "PHONE_NUMBER '(02) 8226 1655'"},
      {"mobile", "mob 0412 345 678", "PHONE_NUMBER '0412 345 678'"},
      {"too few digits after plus", "+61 2 999", ""},
      {"hyphenated international", "+1-212-555-1234",
       "PHONE_NUMBER '+1-212-555-1234'; PHONE_NUMBER '212-555-1234'"},
      {"Australian local number", "ph 9876 5432 or 9876-5432", "PHONE_NUMBER '9876 5432'; PHONE_NUMBER '9876-5432'"},
      {"two years are no local number", "FY 2019-2020 and 2019 2020", ""},
      {"UK mobile 5+6", "07700 900779", "PHONE_NUMBER '07700 900779'"},
      {"UK mobile 5+3+3", "call 07700 900 297 now", "PHONE_NUMBER '07700 900'; PHONE_NUMBER '07700 900 297'"},
      {"glued area code", "(555)123-4567", "PHONE_NUMBER '(555)123-4567'"},
      {"French pairs", "tel 01 23 45 67 89", "PHONE_NUMBER '01 23 45 67 89'"},
      {"German area code", "Tel. 030 12345678", "PHONE_NUMBER '030 12345678'"},
      {"extension kept", "555-123-4567 x339 or (02) 8226 1655 ext. 12", "PHONE_NUMBER '555-123-4567 x339'; PHONE_NUMBER '(02) 8226 1655 ext. 12'"},
      {"leading 1 and 001", "1 212 555 1234; 001-212-555-1234", "PHONE_NUMBER '1 212 555 1234'; PHONE_NUMBER '001-212-555-1234'; PHONE_NUMBER '001-212-555'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nets(c.text), c.want);
  }
}

// A tax file number needs a weighted sum divisible by 11. With the weights 1, 4, 3, 7, 5, 8, 6, 9,
// 10, 123 456 782 gives 253, or 23 times 11, and the eight-digit 37162943 gives 209, or 19 times
// 11; 12345678 gives 233 and is left out.
TEST(NetItems, NationalIdsAndPostcodes) {
  // 046-454-286 has a Luhn sum of 50, so it is a SIN, and its leading zero makes it a phone shape
  // too; both items stay. An SSN carries no check digit, so the refusals rest on its ranges: area
  // 9xx and group 00.
  constexpr Case kCases[] = {
      {"Luhn-valid SIN is also a trunk-0 phone", "046-454-286",
       "NATIONAL_ID '046-454-286'; PHONE_NUMBER '046-454-286'"},
      {"tax file number", "TFN 123 456 782", "NATIONAL_ID '123 456 782'"},
      {"eight-digit tax file number", "TFN 37162943", "NATIONAL_ID '37162943'"},
      {"weighted sum not a multiple of 11", "ref 12345678", ""},
      {"US SSN", "SSN 123-45-6789", "NATIONAL_ID '123-45-6789'"},
      {"SSN spaced and unspaced", "SSN 123 45 6789 / 123456789", "NATIONAL_ID '123 45 6789'; NATIONAL_ID '123456789'"},
      {"no SSN with area 9xx or group 00", "912345678 123 00 6789", ""},
      {"SIN unspaced", "SIN 046454286", "NATIONAL_ID '046454286'; PHONE_NUMBER '046454286'"},
      {"NINO", "NI AB123456C.", "NATIONAL_ID 'AB123456C'"},
      {"NINO with spaces", "NI AB 12 34 56 C", "NATIONAL_ID 'AB 12 34 56 C'"},
      {"NINO in lower case", "ni ab123456c", "NATIONAL_ID 'ab123456c'"},
      {"NINO with a forbidden first letter", "DA123456C", ""},
      {"UK postcode", "London SW1A 1AA", "POSTCODE 'SW1A 1AA'"},
      {"Canadian postcode", "Ottawa K1A 0B1", "POSTCODE 'K1A 0B1'"},
      {"ZIP+4", "NY 10001-1234", "POSTCODE '10001-1234'"},
      {"bare four-digit postcode left to the model", "Sydney NSW 2000", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nets(c.text), c.want);
  }
}

TEST(NetItems, EmailsAddressesAndCards) {
  constexpr Case kCases[] = {
      {"email", "mail mira.tollan+tax@example.com.au now",
       "EMAIL 'mira.tollan+tax@example.com.au'"},
      {"letters of other scripts before the @", "tuğçe528@bigpond.com, josé.nuñez@example.com.au",
       "EMAIL 'tuğçe528@bigpond.com'; EMAIL 'josé.nuñez@example.com.au'"},
      {"internationalised domain", "write to info@bücher.de.", "EMAIL 'info@bücher.de'"},
      {"decomposed accent", "jose\u0301@example.org", "EMAIL 'jose\u0301@example.org'"},
      {"underscore and apostrophe", "amara_al-hassan13@hotmail.com or o'brien@x.ie",
       "EMAIL 'amara_al-hassan13@hotmail.com'; EMAIL 'o'brien@x.ie'"},
      {"no top-level domain", "user@localhost and a@b.c", ""},
      {"IPv4", "host 192.168.0.12", "IP_ADDRESS '192.168.0.12'"},
      {"IPv4 part above 255", "host 192.168.0.256", ""},
      {"clock time with seconds is no address", "at 10:15:30", ""},
      {"version number is no address", "version 1.4.1.17 and v2.0.0.1", ""},
      {"section number is no address", "see clause 2.1.3.4", ""},
      {"quad inside a longer dotted number", "build 1.2.3.4.5", ""},
      {"hardware address", "mac 00:1A:2B:3C:4D:5E", "IP_ADDRESS '00:1A:2B:3C:4D:5E'"},
      {"compressed IPv6", "2001:db8::1", "IP_ADDRESS '2001:db8::1'"},
      {"IPv6 compressed in the middle", "2001:0db8:85a3::8a2e:0370:7334",
       "IP_ADDRESS '2001:0db8:85a3::8a2e:0370:7334'"},
      {"full IPv6", "fe80:0:0:0:202:b3ff:fe1e:8329", "IP_ADDRESS 'fe80:0:0:0:202:b3ff:fe1e:8329'"},
      {"a lone :: or scope words are no address", "std::string and ::1", ""},
      {"Maestro, twelve digits", "card 6759 6498 2648", "CREDIT_CARD '6759 6498 2648'"},
      {"card written twice", "4111 1111 1111 1111 and 4111 1111 1111 1111",
       "CREDIT_CARD '4111 1111 1111 1111'"},
      {"hyphenated card", "card 5555-5555-5555-4444", "CREDIT_CARD '5555-5555-5555-4444'"},
      {"card failing Luhn", "ref 4111 1111 1111 1112", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nets(c.text), c.want);
  }
}

// For an ABN, 1 is taken from the first digit and the weighted sum must divide by 89: 51 824 753
// 556 gives 534, or 6 times 89, and a final 7 adds 19. For Medicare 2123 45670 1 the first eight
// digits give 170, whose last digit must equal the ninth digit, 0.
TEST(NetItems, AustralianCheckedNumbers) {
  // A Medicare number followed by a reference digit gives both the ten-digit and the eleven-digit
  // text. The ACN 004 085 616 has a weighted sum of 84, and its last digit 6 brings that to 90;
  // its three groups also form a phone shape.
  constexpr Case kCases[] = {
      {"ABN as the ATO writes it", "ABN 51 824 753 556", "BUSINESS_NUMBER '51 824 753 556'"},
      {"ABN unspaced and hyphenated", "ABN: 51824753556, 51-824-753-556", "BUSINESS_NUMBER '51824753556'; BUSINESS_NUMBER '51-824-753-556'"},
      {"ABN with a wrong check digit", "ref 51 824 753 557", ""},
      {"ABN glued to a letter", "N51824753556", ""},
      {"ACN", "ACN 004 085 616", "PHONE_NUMBER '004 085 616'; COMPANY_NUMBER '004 085 616'"},
      {"ACN with a wrong check digit (a SIN and a phone shape)", "ref 004085617", "NATIONAL_ID '004085617'; PHONE_NUMBER '004085617'"},
      {"Medicare", "Medicare 2123 45670 1", "MEDICARE_NUMBER '2123 45670 1'"},
      {"Medicare with its reference number", "Medicare card 2123 45670 1 2 exp 05/27", "MEDICARE_NUMBER '2123 45670 1'; MEDICARE_NUMBER '2123 45670 1 2'"},
      {"Medicare unspaced", "2123456701", "MEDICARE_NUMBER '2123456701'"},
      {"Medicare first digit out of range", "7123 45670 1", ""},
      {"phone groups are no Medicare number", "+61 2 9999 1234", "PHONE_NUMBER '+61 2 9999 1234'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nets(c.text), c.want);
  }
}

// State and postcode are not enough: 2021 is accepted after PADDINGTON NSW but refused in "in NSW
// 2021". A range covers the text as written, including the double space in the DUBBO row and the
// point in "Tas.".
TEST(LocalityRanges, SuburbStateAndPostcodeOfThatState) {
  constexpr Case kCases[] = {
      {"suburb line of an address block", "77 AGUILERA DR\nPADDINGTON NSW 2021\n", "PADDINGTON NSW 2021"},
      {"two-word suburb after a comma", "16 Settlers Drive, Mount Gambier SA 5290", "Mount Gambier SA 5290"},
      {"spaced; title case with a point", "DUBBO NSW  2830; Hobart Tas. 7000", "DUBBO NSW  2830|Hobart Tas. 7000"},
      {"territories", "Canberra ACT 2601. Darwin NT 0800", "Canberra ACT 2601|Darwin NT 0800"},
      // A postcode outside its state's range, or no suburb before the state.
      {"years after a state", "INCOME TAX ASSESSMENT ACT 1997; Total SA 1997", ""},
      {"a phrase, not a suburb", "The NSW 2023 budget; in NSW 2021", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Kept in a local because the ranges are offsets into this UTF-32 string. It is sliced first
    // and converted afterwards; the same offsets in UTF-8 would shift after an accented letter.
    const std::u32string text = platform::to_u32(c.text);
    std::string got;
    // e is one past the last character, so e - s is the length. The bar keeps two neighbouring
    // ranges distinct from one long range.
    for (const auto& [s, e] : locality_ranges(text))
      got += (got.empty() ? "" : "|") + platform::to_utf8(text.substr(s, e - s));
    EXPECT_EQ(got, c.want);
  }
}

// A label can stand in for a check digit or a telling shape: 12345678 gives nothing after "ref" in
// the identity table, but a licence after "DL" and an account after "Account". The label may also
// stand on the line above or in a table's header row.
TEST(NetItems, LabelledValues) {
  // Some figures are refused even near a label: 2.0, $1,234.56, 2024-25 and 2023-07-01. In "by
  // 2024 call 12345678" the year is passed over and the later number still taken. The
  // holder-number row lists the phone before 508-012, which starts earlier in the text, because
  // order follows the nets.
  constexpr Case kCases[] = {
      {"BSB and account on one line", "BSB 062-000 Account 1234 5678", "BANK_ACCOUNT '062-000'; BANK_ACCOUNT '1234 5678'"},
      {"table: labels on the line above", "| BSB | Account no. |\n|---|---|\n| 062 000 | 12345678 |", "BANK_ACCOUNT '062 000'; BANK_ACCOUNT '12345678'"},
      {"member and client numbers", "Member no. 88123456, Client ID: AB12345", "BANK_ACCOUNT '88123456'; BANK_ACCOUNT 'AB12345'"},
      {"date of birth spellings", "DOB: 12/03/1984; born 3rd of May 1970; Date of birth 1984-03-12", "DATE_OF_BIRTH '12/03/1984'; DATE_OF_BIRTH '3rd of May 1970'; DATE_OF_BIRTH '1984-03-12'"},
      {"birth date under its caption", "Date of birth\n12 Mar 1984", "DATE_OF_BIRTH '12 Mar 1984'"},
      {"month and year only; a bare year is not proposed", "born in March 1984; DOB 1984",
       "DATE_OF_BIRTH 'March 1984'"},
      {"passport", "Passport no. PA1234567", "PASSPORT_NUMBER 'PA1234567'"},
      // A mistyped digit fails the check; the label still proposes the value.
      {"labelled numbers without their check",
       "TFN 123 456 789; Medicare 2123 45670 2; ABN 51 824 753 557; card 4111 1111 1111 1112",
       "MEDICARE_NUMBER '2123 45670 2'; NATIONAL_ID '123 456 789'; BUSINESS_NUMBER '51 824 753 557'; "
       "CREDIT_CARD '4111 1111 1111 1112'"},
      {"values one after another, and holder numbers", "nominated account 508-012 16864383; HIN: X1205092133",
       "PHONE_NUMBER '012 16864383'; BANK_ACCOUNT '508-012'; BANK_ACCOUNT '16864383'; "
       "BANK_ACCOUNT 'X1205092133'"},
      {"licences", "DL 12345678; Driver's licence: S12345", "DRIVERS_LICENSE '12345678'; DRIVERS_LICENSE 'S12345'"},
      {"a number shortly after any account label", "Account holders who wish to close the account by 2024 call 12345678", "BANK_ACCOUNT '12345678'"},
      {"version of a licence is no licence", "Apache License, Version 2.0, January 2004", ""},
      {"amount under an account caption", "Account\nClosing balance $1,234.56", ""},
      {"financial years and dates after an account label", "Account summary 2024-25, opened 2023-07-01", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nets(c.text), c.want);
  }
}

// The tax file number opens the text and closes the result, so sorting the items by position would
// fail here.
TEST(NetItems, PatternOrderThenTaxFileNumbers) {
  // Items come pattern by pattern, not in document order; tax file numbers last.
  EXPECT_EQ(nets("TFN 37162943, ph 0412 345 678, a@b.co"),
            "EMAIL 'a@b.co'; PHONE_NUMBER '0412 345 678'; NATIONAL_ID '37162943'");
}

// Calls the checks directly, to reach lengths and characters that the net tests do not isolate.
// Eight zeros have a Luhn sum of 0, which divides by 10, so it is the nine-digit minimum that
// refuses them. For phones the plus is not counted: +61299991 has exactly eight digits.
TEST(Validators, Table) {
  struct V {
    std::string_view name;
    bool (*fn)(std::u32string_view);
    std::string_view s;
    bool want;
  };
  // The row with Arabic-Indic digits requires luhn_ok to take digit values from Unicode;
  // subtracting '0' would give wrong numbers there.
  const V kCases[] = {
      {"luhn valid", &luhn_ok, "4111 1111 1111 1111", true},
      {"luhn invalid", &luhn_ok, "4111 1111 1111 1112", false},
      {"luhn under nine digits", &luhn_ok, "00000000", false},
      {"luhn other-script digits", &luhn_ok, "٤١١١١١١١١١١١١١١١", true},
      {"iban lower case and spaces", &iban_ok, " gb82 west 1234 5698 7654 32 ", true},
      {"iban wrong check", &iban_ok, "GB82 WEST 1234 5698 7654 33", false},
      {"iban too short", &iban_ok, "GB82 WEST 1234", false},
      {"iban stray character", &iban_ok, "GB82-WEST-1234-5698-7654-32", false},
      {"tfn nine digits", &tfn_ok, "123 456 782", true},
      {"tfn eight digits", &tfn_ok, "37162943", true},
      {"tfn bad sum", &tfn_ok, "12345678", false},
      {"tfn ten digits", &tfn_ok, "1234567820", false},
      {"phone seven digits", &intl_phone_ok, "+6129999", false},
      {"phone eight digits", &intl_phone_ok, "+61299991", true},
      {"phone fifteen digits", &intl_phone_ok, "+123456789012345", true},
      {"phone sixteen digits", &intl_phone_ok, "+1234567890123456", false},
  };
  for (const V& c : kCases) {
    SCOPED_TRACE(c.name);
    // The converted string is a temporary that lasts to the end of the full expression, so the
    // view handed to fn stays valid during the call.
    EXPECT_EQ(c.fn(platform::to_u32(c.s)), c.want);
  }
}

}  // namespace
}  // namespace engine
