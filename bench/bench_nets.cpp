// bench-nets: recall of the deterministic nets and the organisation detector,
// and their false positives on clean text.
//
// Generates held-out values of every identifier type the nets cover (valid
// check digits where the type has them), each in several spellings, and puts
// each into several layouts (labelled, in a sentence, in a table cell, under
// its label on the line above, followed by another field). Every text goes
// through the proposal path without a model: net_items and org_items, money
// composites expanded, then span collection. A value counts as found when
// every letter and digit of it lies inside a collected span.
//
// Clean text: every file of a folder (default: the licence texts in
// /usr/share/common-licenses, or the folder given as the first argument) goes
// through the same path; every span collected there is a false positive.
//
// Output: one figure a line, 'name: value unit': recall per type and per
// spelling, then false positives per 10,000 words, in total and per type.
// With '--docs FILE' it reads documents of another generator instead (JSON
// lines of text and gold spans) and prints recall per gold bucket.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/org_detect.h"
#include "engine/regex_nets.h"
#include "engine/spans.h"
#include "platform/unicode.h"

namespace {

namespace fs = std::filesystem;

// One generator with a fixed seed serves every helper, so a rerun of the same program tests the
// same values. An added draw, type or layout shifts all values after it, and so can another
// compiler, as the order in which the operands of + are evaluated is unspecified.
std::mt19937_64 rng(20261218);

// Gives 0 to n - 1. `n` must be above zero, since it is the divisor.
int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
// The size comes from the array's type, so a list can grow without a change here. A string
// literal's array would count its closing NUL as an entry.
template <class T, std::size_t N>
const T& pick(const T (&a)[N]) {
  return a[below(static_cast<int>(N))];
}
// Returned as text because the first digit may be 0, which a number would lose.
std::string digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
  return s;
}
// `d` regrouped by the group sizes, joined by `sep`.
std::string group(const std::string& d, std::initializer_list<int> sizes, const std::string& sep) {
  // The sizes should add up to the length of `d`: characters past their sum are dropped, and a
  // last group that reaches past the end is cut short. With sizes 3, 3, 3 and a space, 123456789
  // becomes 123 456 789.
  std::string out;
  std::size_t at = 0;
  for (int n : sizes) {
    if (!out.empty()) out += sep;
    out += d.substr(at, n);
    at += n;
  }
  return out;
}

// ---- Values with check digits.

std::string tfn() {
  static const int w[] = {1, 4, 3, 7, 5, 8, 6, 9, 10};
  for (;;) {
    std::string d = digits(8);
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += (d[i] - '0') * w[i];
    // The full weighted sum must divide by 11, and the last digit has weight 10. For 12345678 the
    // sum is 233, the remainder 2, and 233 + 10 * 2 = 253 = 11 * 23, so the number is 123456782.
    const int last = sum % 11;  // 10 * last == -last (mod 11)
    // A remainder of 10 does not fit in one digit, so the eight digits are drawn again.
    if (last == 10) continue;
    return d + static_cast<char>('0' + last);
  }
}
// Draws the last nine digits and solves for the first two. The rule takes 1 from the first digit
// and wants a weighted sum that divides by 89. The tail 123456789 sums to 615, which leaves 81, so
// x = 8 and the number is 18123456789: 0 * 10 + 8 * 1 + 615 = 623 = 7 * 89.
std::string abn() {
  static const int w[] = {10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
  std::string tail = digits(9);
  int s = 0;
  for (int i = 0; i < 9; ++i) s += (tail[i] - '0') * w[i + 2];
  // The outer remainder turns 89 into 0, so x stays within 0 to 88 and the first digit within 1 to
  // 9.
  const int x = (89 - s % 89) % 89;  // 10 * (d1 - 1) + d2
  return std::string(1, static_cast<char>('1' + x / 10)) + static_cast<char>('0' + x % 10) + tail;
}
// Weights fall from 8 to 1, and the last digit lifts the sum to a multiple of 10. For 12345678 the
// sum is 120, and the outer remainder makes the check digit 0 instead of 10.
std::string acn() {
  std::string d = digits(8);
  int s = 0;
  for (int i = 0; i < 8; ++i) s += (d[i] - '0') * (8 - i);
  return d + static_cast<char>('0' + (10 - s % 10) % 10);
}
// The first digit is 2 to 6, the ninth is the weighted sum modulo 10, and the tenth, 1 to 9, takes
// no part in the check. For 21234567 the sum is 170, so the ninth digit is 0.
std::string medicare() {
  static const int w[] = {1, 3, 7, 9, 1, 3, 7, 9};
  std::string d = std::string(1, static_cast<char>('2' + below(5))) + digits(7);
  int s = 0;
  for (int i = 0; i < 8; ++i) s += (d[i] - '0') * w[i];
  return d + static_cast<char>('0' + s % 10) + static_cast<char>('1' + below(9));
}
// Appends the Luhn digit, so callers pass one digit less than the final length. For 7992739871 the
// sum is 67, and 3 is appended to reach 70.
std::string luhn_complete(std::string d) {
  int sum = 0;
  bool twice = true;  // the check digit will take the rightmost place
  for (auto it = d.rbegin(); it != d.rend(); ++it, twice = !twice) {
    int v = *it - '0';
    // The doubling happens inside the condition and only on every second digit. Taking 9 off
    // equals adding the two digits of the product: 8 doubles to 16 and counts as 7.
    if (twice && (v *= 2) > 9) v -= 9;
    sum += v;
  }
  return d + static_cast<char>('0' + (10 - sum % 10) % 10);
}
// Computes the check digits with the country and "00" moved to the end and letters turned into
// numbers, A = 10 to Z = 35. Only capitals are converted, so `bban` must hold nothing but capitals
// and digits.
std::string iban(const std::string& country, const std::string& bban) {
  std::string moved = bban + country + "00", num;
  for (char c : moved) num += (c >= 'A' && c <= 'Z') ? std::to_string(c - 'A' + 10) : std::string(1, c);
  // The number is far too long for an integer, so the remainder is carried along digit by digit.
  int rem = 0;
  for (char c : num) rem = (rem * 10 + (c - '0')) % 97;
  // The remainder is 0 to 96, so the check lies between 2 and 98 and may need a leading zero: 16
  // gives 82, 90 gives 08.
  const int check = 98 - rem;
  return country + (check < 10 ? "0" : "") + std::to_string(check) + bban;
}
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('A' + below(26));
  return s;
}

// ---- Types: each makes (spelling, value) pairs.

struct Sample {
  // `spelling` only names a line of the report; `value` is the text that has to be found.
  std::string spelling, value;
};
struct Kind {
  std::string type;      // what the report calls it
  // When set, main leaves out the layouts that show no label, so a miss there does not count
  // against the type.
  bool labelled_only;    // found only with its label
  std::vector<std::string> labels;
  // Each call draws a fresh value and a spelling for it from the shared generator.
  std::function<Sample()> make;
};

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// In each entry the argument of below() must match the number of cases, with `default` taking the
// one number left over. A new case without a higher bound would never be drawn.
std::vector<Kind> kinds() {
  std::vector<Kind> k;
  k.push_back({"TFN", false, {"TFN", "Tax file number"}, [] {
                 const std::string d = tfn();
                 switch (below(2)) {
                   case 0: return Sample{"spaced", group(d, {3, 3, 3}, " ")};
                   default: return Sample{"plain", d};
                 }
               }});
  k.push_back({"ABN", false, {"ABN", "A.B.N.", "Australian Business Number"}, [] {
                 const std::string d = abn();
                 switch (below(4)) {
                   case 0: return Sample{"2-3-3-3", group(d, {2, 3, 3, 3}, " ")};
                   case 1: return Sample{"plain", d};
                   case 2: return Sample{"3-3-3-2", group(d, {3, 3, 3, 2}, " ")};
                   default: return Sample{"hyphens", group(d, {2, 3, 3, 3}, "-")};
                 }
               }});
  k.push_back({"ACN", false, {"ACN", "A.C.N.", "Company number"}, [] {
                 const std::string d = acn();
                 switch (below(3)) {
                   case 0: return Sample{"3-3-3", group(d, {3, 3, 3}, " ")};
                   case 1: return Sample{"plain", d};
                   default: return Sample{"hyphens", group(d, {3, 3, 3}, "-")};
                 }
               }});
  k.push_back({"MEDICARE", false, {"Medicare", "Medicare no.", "Medicare card"}, [] {
                 const std::string d = medicare();
                 switch (below(4)) {
                   case 0: return Sample{"4-5-1", group(d, {4, 5, 1}, " ")};
                   case 1: return Sample{"plain", d};
                   case 2: return Sample{"4-6", group(d, {4, 6}, " ")};
                   default: {
                     // This digit is part of the value, so the sample counts as found only if the
                     // spans reach it too.
                     const std::string irn(1, static_cast<char>('1' + below(9)));
                     return Sample{"with IRN", group(d, {4, 5, 1}, " ") + " " + irn};
                   }
                 }
               }});
  k.push_back({"CARD", false, {"Card", "Card number", "Visa"}, [] {
                 // Each prefix and its digits come to one less than the card's length, as
                 // luhn_complete adds the last: 15 + 1 for the 16-digit cards, 14 + 1 for 4-6-5,
                 // 11 + 1 for the 12-digit one.
                 switch (below(5)) {
                   case 4: return Sample{"visa hyphens", group(luhn_complete("4" + digits(14)), {4, 4, 4, 4}, "-")};
                   case 0: return Sample{"visa 4-4-4-4", group(luhn_complete("4" + digits(14)), {4, 4, 4, 4}, " ")};
                   case 1: return Sample{"mastercard plain", luhn_complete("5" + std::to_string(1 + below(5)) + digits(13))};
                   case 2: return Sample{"amex 4-6-5", group(luhn_complete("37" + digits(12)), {4, 6, 5}, " ")};
                   default: return Sample{"maestro 12", group(luhn_complete("6" + digits(10)), {4, 4, 4}, " ")};
                 }
               }});
  k.push_back({"IBAN", false, {"IBAN", "Account (IBAN)"}, [] {
                 std::string v;
                 switch (below(3)) {
                   case 0: v = iban("GB", letters(4) + digits(14)); break;
                   case 1: v = iban("DE", digits(18)); break;
                   default: v = iban("NL", letters(4) + digits(10)); break;
                 }
                 if (below(2)) return Sample{"compact", v};
                 std::string spaced;
                 // Blocks of four from the left; the last may be shorter, as 22 characters end in
                 // a block of two.
                 for (std::size_t i = 0; i < v.size(); i += 4) spaced += (i ? " " : "") + v.substr(i, 4);
                 return Sample{"grouped", spaced};
               }});
  k.push_back({"SIN", false, {"SIN", "Social insurance number"}, [] {
                 const std::string d = luhn_complete(std::string(1, static_cast<char>('1' + below(7))) + digits(7));
                 switch (below(3)) {
                   case 0: return Sample{"spaced", group(d, {3, 3, 3}, " ")};
                   case 1: return Sample{"hyphens", group(d, {3, 3, 3}, "-")};
                   default: return Sample{"plain", d};
                 }
               }});
  k.push_back({"SSN", false, {"SSN", "Social Security number"}, [] {
                 // The area runs from 001 to 899 without 666, and the later groups start at 10 and
                 // 1000, so no group is all zeros. The padding to three digits keeps the total at
                 // nine, which the 3-2-4 split relies on.
                 int area = 1 + below(899);
                 if (area == 666) area = 667;
                 char a[4];
                 std::snprintf(a, sizeof a, "%03d", area);
                 const std::string d = a + std::to_string(10 + below(90)) + std::to_string(1000 + below(9000));
                 switch (below(3)) {
                   case 0: return Sample{"hyphens", group(d, {3, 2, 4}, "-")};
                   case 1: return Sample{"spaced", group(d, {3, 2, 4}, " ")};
                   default: return Sample{"plain", d};
                 }
               }});
  k.push_back({"NINO", false, {"NI number", "National Insurance No"}, [] {
                 static const char first[] = "ABCEGHJKLMNOPRSTWXYZ";
                 static const char second[] = "ABCEGHJKLMNPRSTWXYZ";
                 // The bounds 20 and 19 are the numbers of letters. pick() would not do here, as
                 // these arrays end in a NUL that it could return. The second list lacks the
                 // letter O.
                 std::string v = std::string(1, first[below(20)]) + second[below(19)];
                 const std::string d = digits(6);
                 const char suffix = static_cast<char>('A' + below(4));
                 switch (below(3)) {
                   case 0: return Sample{"compact", v + d + suffix};
                   case 1: return Sample{"spaced", v + " " + group(d, {2, 2, 2}, " ") + " " + suffix};
                   default: return Sample{"lower case", platform::lower(v + d + suffix)};
                 }
               }});
  k.push_back({"EMAIL", false, {"Email", "E-mail"}, [] {
                 static const char* const users[] = {"mira.tollan", "jo_ng", "priya.k+tax", "lachlan88", "a.oakhurst"};
                 static const char* const hosts[] = {"gmail.com", "example.com.au", "bigpond.net.au", "mail.co.uk"};
                 static const char* const wide_users[] = {"tuğçe", "josé.nuñez", "zoë.ødegård", "søren_ah", "ana-maría"};
                 static const char* const wide_hosts[] = {"bücher.de", "bigpond.com", "exämple.com.au", "mail.co.uk"};
                 // About a third of the addresses draw their user part from names with non-ASCII
                 // letters. In these, bytes and code points differ in number, so they also test
                 // the offsets.
                 if (below(3) == 0)
                   return Sample{"letters of other scripts",
                                 std::string(pick(wide_users)) + std::to_string(below(1000)) + "@" + pick(wide_hosts)};
                 return Sample{"plain", std::string(pick(users)) + std::to_string(below(100)) + "@" + pick(hosts)};
               }});
  k.push_back({"IP", false, {"IP", "IP address", "Host"}, [] {
                 if (below(2))
                   return Sample{"IPv4", std::to_string(1 + below(223)) + "." + std::to_string(below(256)) + "." +
                                             std::to_string(below(256)) + "." + std::to_string(1 + below(254))};
                 auto hex = [] {
                   char b[8];
                   // Gives 1 to fffe without leading zeros, so no group is zero and the only "::"
                   // is the one written on purpose.
                   std::snprintf(b, sizeof b, "%x", 1 + below(0xfffe));
                   return std::string(b);
                 };
                 std::string full = "2001:db8";
                 if (below(2)) {
                   // Six groups after 2001:db8 make the full eight.
                   for (int i = 0; i < 6; ++i) full += ":" + hex();
                   return Sample{"IPv6 full", full};
                 }
                 return Sample{"IPv6 compressed", full + ":" + hex() + "::" + hex()};
               }});
  k.push_back({"PHONE", false, {"Phone", "Mobile", "Tel", "Ph"}, [] {
                 // Drawn before the switch, so it uses up random numbers even for spellings that
                 // have no area code. Its first digit is 2 to 9.
                 const std::string area = std::to_string(2 + below(8)) + digits(2);
                 // The cases stand out of order but cover 0 to 14 and 16 to 20; `default` takes
                 // 15.
                 switch (below(21)) {
                   case 16: return Sample{"AU mobile hyphens", "04" + digits(2) + "-" + digits(3) + "-" + digits(3)};
                   case 17: return Sample{"AU mobile 4-6", "04" + digits(2) + " " + digits(6)};
                   case 18: return Sample{"AU +61 (0)", "+61 (0)4" + digits(2) + " " + digits(3) + " " + digits(3)};
                   case 19: return Sample{"AU +61 glued", "+614" + digits(8)};
                   case 20: return Sample{"AU landline hyphen", "(0" + std::to_string(2 + below(7)) + ") " + digits(4) + "-" + digits(4)};
                   case 0: return Sample{"AU mobile", "04" + digits(2) + " " + digits(3) + " " + digits(3)};
                   case 1: return Sample{"AU mobile plain", "04" + digits(8)};
                   case 2: return Sample{"AU +61 mobile", "+61 4" + digits(2) + " " + digits(3) + " " + digits(3)};
                   case 3: return Sample{"AU landline", "(0" + std::to_string(2 + below(7)) + ") " + digits(4) + " " + digits(4)};
                   case 4: return Sample{"AU local 8", std::to_string(3 + below(7)) + digits(3) + (below(2) ? " " : "-") + digits(4)};
                   case 5: return Sample{"UK mobile 5-6", "07" + digits(3) + " " + digits(6)};
                   case 6: return Sample{"UK mobile 5-3-3", "07" + digits(3) + " " + digits(3) + " " + digits(3)};
                   case 7: return Sample{"UK +44", "+44 (0) 20 " + digits(4) + " " + digits(4)};
                   case 8: return Sample{"US brackets", "(" + area + ") " + digits(3) + "-" + digits(4)};
                   case 9: return Sample{"US brackets glued", "(" + area + ")" + digits(3) + "-" + digits(4)};
                   case 10: return Sample{"US with 1", "1 " + area + " " + digits(3) + " " + digits(4)};
                   case 11: return Sample{"US with 001", "001-" + area + "-" + digits(3) + "-" + digits(4)};
                   case 12: return Sample{"US extension", area + "-" + digits(3) + "-" + digits(4) + " x" + digits(3)};
                   case 13: return Sample{"FR", "0" + std::to_string(1 + below(9)) + " " + digits(2) + " " + digits(2) + " " + digits(2) + " " + digits(2)};
                   case 14: return Sample{"DE", "0" + std::to_string(2 + below(8)) + digits(3) + " " + digits(6)};
                   default: return Sample{"intl dotted", "+33 1." + digits(2) + "." + digits(2) + "." + digits(2) + "." + digits(2)};
                 }
               }});
  k.push_back({"BSB", true, {"BSB", "BSB no.", "BSB:"}, [] {
                 const std::string d = digits(6);
                 switch (below(3)) {
                   case 0: return Sample{"ddd-ddd", group(d, {3, 3}, "-")};
                   case 1: return Sample{"ddd ddd", group(d, {3, 3}, " ")};
                   default: return Sample{"dddddd", d};
                 }
               }});
  k.push_back({"ACCOUNT", true,
               {"Account", "Acct", "A/C", "Account number", "Member no.", "Customer no.", "Client ID"}, [] {
                 // Six to ten digits, the first never 0. The spelling names give only the leading
                 // groups, as the rest varies in length: 123456 becomes 123-456, 1234 56 or
                 // 12-345-6.
                 const int n = 6 + below(5);
                 const std::string d = std::to_string(1 + below(9)) + digits(n - 1);
                 switch (below(4)) {
                   case 3: return Sample{"3-rest", d.substr(0, 3) + "-" + d.substr(3)};
                   case 0: return Sample{"plain", d};
                   case 1: return Sample{"4-4", d.substr(0, 4) + " " + d.substr(4)};
                   default: return Sample{"hyphens", d.substr(0, 2) + "-" + d.substr(2, 3) + "-" + d.substr(5)};
                 }
               }});
  k.push_back({"DOB", true, {"DOB", "D.O.B.", "Date of birth", "born", "Birth date"}, [] {
                 // Days stop at 28, so every date exists in every month. The years run from 1935
                 // to 2004, and the two-digit forms need %02d to write 2004 as 04.
                 const int d = 1 + below(28), m = 1 + below(12), y = 1935 + below(70);
                 char b[48];
                 switch (below(12)) {
                   case 9: std::snprintf(b, sizeof b, "%dth of %s, %d", d, kMonths[m - 1], y); return Sample{"dth of Month, yyyy", b};
                   case 10: std::snprintf(b, sizeof b, "%.3s. %d, %d", kMonths[m - 1], d, y); return Sample{"Mon. d, yyyy", b};
                   case 11: std::snprintf(b, sizeof b, "%d.%d.%02d", d, m, y % 100); return Sample{"d.m.yy", b};
                   case 0: std::snprintf(b, sizeof b, "%02d/%02d/%d", d, m, y); return Sample{"d/m/yyyy", b};
                   case 1: std::snprintf(b, sizeof b, "%d-%d-%d", d, m, y); return Sample{"d-m-yyyy", b};
                   case 2: std::snprintf(b, sizeof b, "%02d.%02d.%d", d, m, y); return Sample{"d.m.yyyy", b};
                   case 3: std::snprintf(b, sizeof b, "%02d/%02d/%02d", d, m, y % 100); return Sample{"d/m/yy", b};
                   // %.3s cuts the month's name to its first three letters, so one table serves
                   // the long and the short forms.
                   case 4: std::snprintf(b, sizeof b, "%02d-%.3s-%02d", d, kMonths[m - 1], y % 100); return Sample{"d-Mon-yy", b};
                   case 5: std::snprintf(b, sizeof b, "%d %s %d", d, kMonths[m - 1], y); return Sample{"d Month yyyy", b};
                   case 6: std::snprintf(b, sizeof b, "%d-%02d-%02d", y, m, d); return Sample{"yyyy-mm-dd", b};
                   case 7: std::snprintf(b, sizeof b, "%s %d, %d", kMonths[m - 1], d, y); return Sample{"Month d, yyyy", b};
                   default: std::snprintf(b, sizeof b, "%d %.3s %d", d, kMonths[m - 1], y); return Sample{"d Mon yyyy", b};
                 }
               }});
  k.push_back({"PASSPORT", true, {"Passport", "Passport no.", "Passport number"}, [] {
                 if (below(2)) return Sample{"letter+7", letters(1) + digits(7)};
                 return Sample{"2 letters+7", letters(2) + digits(7)};
               }});
  k.push_back({"LICENCE", true, {"Licence", "License", "DL", "Driver's licence", "Licence no."}, [] {
                 switch (below(5)) {
                   case 0: return Sample{"NSW 8", std::to_string(1 + below(9)) + digits(7)};
                   case 1: return Sample{"VIC 9", std::to_string(1 + below(9)) + digits(8)};
                   case 2: return Sample{"WA 7", std::to_string(1 + below(9)) + digits(6)};
                   case 3: return Sample{"SA letter+5", letters(1) + digits(5)};
                   default: return Sample{"QLD spaced", digits(3) + " " + digits(3) + " " + digits(3)};
                 }
               }});
  k.push_back({"ORGANIZATION", false, {"Client", "Supplier", "Payee"}, [] {
                 static const char* const first[] = {
                     "Tollan", "Bond", "Capital", "Net Zero", "Hope Valley", "Østergaard", "Élan", "van Luin",
                     "de Vries", "Müller", "Harbour Freight", "Oakhurst", "Kowalski & Sons", "Bellamy",
                     "Quintal Builders", "Yarrow Creek", "Ravensworth", "Ōtaki", "Da Costa", "Whitlock",
                     "O'Brien Legal", "McKenzie Tate", "St Kilda Rowing", "Al-Farsi Trading", "Ngata Whānau",
                     "Jean-Luc Bouvier", "AB Consulting", "Q Solutions", "Li & Chen", "Sunrise Dental"};
                 static const char* const forms[] = {"Pty Ltd", "Pty. Ltd.", "Limited", "Ltd", "Inc.",
                                                     "Corporation", "LLC", "PLC", "GmbH", "GmbH & Co. KG",
                                                     "Family Trust", "Foundation", "Holdings Pty Ltd"};
                 std::string name = std::string(pick(first)) + " " + pick(forms);
                 // About one name in six is set in capitals, legal form included, and is tallied
                 // as a spelling of its own.
                 if (below(6) == 0) return Sample{"upper case", platform::upper(name)};
                 return Sample{"as written", name};
               }});
  return k;
}

// ---- Layouts.

struct Layout {
  const char* name;
  bool needs_label;
  // Builds the text around the value and sets `at` to where the value starts, in code points. The
  // lambdas below capture nothing, so they convert to this plain function pointer.
  std::string (*fill)(const std::string& label, const std::string& value, std::size_t& at);
};

// The start is counted in code points of `before`, not bytes, because spans index the UTF-32 text.
// For "We wrote to " it is 12.
std::string put(const std::string& before, const std::string& value, const std::string& after, std::size_t& at) {
  at = platform::to_u32(before).size();
  return before + value + after;
}

// Five layouts show the label and two do not. A new one must build its text through put(), or set
// `at` itself, for main to find the value again.
const Layout kLayouts[] = {
    {"colon", true, [](const std::string& l, const std::string& v, std::size_t& at) {
       return put("Re your file\n" + l + ": ", v, "\nKind regards", at);
     }},
    {"sentence", true, [](const std::string& l, const std::string& v, std::size_t& at) {
       return put("Please note my " + l + " is ", v, " for the form.", at);
     }},
    {"table", true, [](const std::string& l, const std::string& v, std::size_t& at) {
       return put("| Field | Detail |\n|---|---|\n| " + l + " | ", v, " |\n| Status | Open |", at);
     }},
    {"line above", true, [](const std::string& l, const std::string& v, std::size_t& at) {
       return put("Name\nJo Citizen\n" + l + "\n", v, "\n", at);
     }},
    {"next field", true, [](const std::string& l, const std::string& v, std::size_t& at) {
       // Another field follows after a single space, so only the value's own shape marks where it
       // ends.
       return put(l + " ", v, " BIC NWBKGB2L Date 12/03/2024", at);
     }},
    {"bare", false, [](const std::string&, const std::string& v, std::size_t& at) {
       return put("We wrote to ", v, " on Monday and heard back.", at);
     }},
    {"bare at line end", false, [](const std::string&, const std::string& v, std::size_t& at) {
       return put("Details held:\n", v, "\n", at);
     }},
};

// The proposal path without a model.
engine::Collected propose_and_collect(const std::u32string& text) {
  // Both detectors read the same text, and their items are joined before money composites are
  // expanded. The whole list then goes to collect_spans as one record.
  std::vector<engine::ProposalItem> items = engine::net_items(text);
  for (auto& it : engine::org_items(text)) items.push_back(std::move(it));
  items = engine::expand_money_composites(items);
  return engine::collect_spans({engine::ProposalRecord{items}}, text);
}

// Checks the half-open range s to e, in code points; `e` must not be below `s`, since the
// difference is unsigned. Several spans may cover the value between them, and blanks or
// punctuation left out do no harm. For 0412 345 678, a span over 0412 345 alone fails at the 6.
// Text covered beyond the value is not held against it.
bool covered(const engine::Collected& c, const std::u32string& text, std::size_t s, std::size_t e) {
  std::vector<bool> in(e - s, false);
  for (const engine::Span& sp : c.spans)
    for (std::size_t i = std::max(sp.start, s); i < std::min(sp.end, e); ++i) in[i - s] = true;
  for (std::size_t i = s; i < e; ++i)
    if (platform::is_word_char(text[i]) && !in[i - s]) return false;
  return true;
}

// Counts tries and hits; an empty tally gives 0 instead of dividing by zero.
struct Tally {
  int n = 0, hit = 0;
  void add(bool ok) {
    ++n;
    hit += ok;
  }
  double ratio() const { return n ? static_cast<double>(hit) / n : 0.0; }
};

// Makes a name fit for the "name: value" lines. Hyphens and brackets stay. Spellings that differ
// only in the replaced characters share one tally: d/m/yyyy and d.m.yyyy both become d_m_yyyy.
std::string slug(std::string s) {
  for (char& c : s)
    if (c == ' ' || c == '+' || c == ',' || c == '/' || c == '.') c = '_';
  return s;
}

}  // namespace

// Recall per gold bucket on documents written by another generator: one JSON
// object a line, {"text": ..., "spans": [[start, end, bucket], ...]} with
// code-point offsets.
void heldout_documents(const char* path) {
  std::ifstream in(path);
  std::map<std::string, Tally> by_bucket;
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a line that is not JSON yields a discarded value, which is no object
    // and is skipped.
    const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
    if (!doc.is_object()) continue;
    const std::u32string text = platform::to_u32(doc.value("text", std::string()));
    const engine::Collected c = propose_and_collect(text);
    for (const auto& sp : doc.value("spans", nlohmann::json::array())) {
      const std::size_t s = sp.at(0).get<std::size_t>(), e = sp.at(1).get<std::size_t>();
      // Empty spans and those past the end of the text are left out of the tally. The check also
      // keeps the unsigned lengths below from wrapping.
      if (s >= e || e > text.size()) continue;
      const bool ok = covered(c, text, s, e);
      by_bucket[sp.at(2).get<std::string>()].add(ok);
      if (!ok && std::getenv("BENCH_NETS_VERBOSE"))
        std::fprintf(stderr, "miss: %s '%s'\n", sp.at(2).get<std::string>().c_str(),
                     platform::to_utf8(text.substr(s, e - s)).c_str());
    }
  }
  for (const auto& [name, t] : by_bucket)
    std::printf("heldout_recall_%s: %.3f ratio (%d values)\n", name.c_str(), t.ratio(), t.n);
}

int main(int argc, char** argv) {
  // With a document file given, neither the generated values nor the clean text are run.
  if (argc > 2 && std::string(argv[1]) == "--docs") {
    heldout_documents(argv[2]);
    return 0;
  }
  // A type tried in all seven layouts gets 2,800 values, one found only with its label 2,000.
  constexpr int kPerLayout = 400;
  std::map<std::string, Tally> by_type;
  std::map<std::string, Tally> by_spelling;
  std::map<std::string, Tally> by_layout;
  std::vector<std::string> misses;
  for (const Kind& kind : kinds()) {
    for (const Layout& layout : kLayouts) {
      if (kind.labelled_only && !layout.needs_label) continue;
      for (int i = 0; i < kPerLayout; ++i) {
        const Sample s = kind.make();
        // Drawn for the bare layouts too, which ignore it.
        const std::string& label = kind.labels[below(static_cast<int>(kind.labels.size()))];
        std::size_t at = 0;
        // fill() sets `at`, so this has to come before `end` is worked out.
        const std::u32string text = platform::to_u32(layout.fill(label, s.value, at));
        const std::size_t end = at + platform::to_u32(s.value).size();
        const bool ok = covered(propose_and_collect(text), text, at, end);
        // The same result goes into three tallies, so each is a different cut through one set of
        // samples.
        by_type[kind.type].add(ok);
        by_spelling[kind.type + "_" + slug(s.spelling)].add(ok);
        by_layout[kind.type + "_" + slug(layout.name)].add(ok);
        // The cap limits only the texts kept for the verbose listing; the tallies count every
        // miss.
        if (!ok && misses.size() < 400) misses.push_back(kind.type + " | " + platform::to_utf8(text));
      }
    }
  }
  for (const auto& [name, t] : by_type) std::printf("recall_%s: %.3f ratio\n", name.c_str(), t.ratio());
  for (const auto& [name, t] : by_spelling) std::printf("recall_%s: %.3f ratio\n", name.c_str(), t.ratio());
  for (const auto& [name, t] : by_layout) std::printf("recall_layout_%s: %.3f ratio\n", name.c_str(), t.ratio());

  // Clean text.
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/usr/share/common-licenses");
  std::size_t words = 0;
  std::map<std::string, int> fp;
  int fp_total = 0;
  std::vector<std::string> fp_values;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception. The word count then stays 0, and the figures below allow for that.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;  // the same text twice
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::u32string text = platform::to_u32(ss.str());
    words += platform::split_on_space(text).size();
    const engine::Collected c = propose_and_collect(text);
    for (const engine::Span& sp : c.spans) {
      // Each collected span counts once, however many words it covers.
      ++fp[sp.type];
      ++fp_total;
      fp_values.push_back(sp.type + " '" + platform::to_utf8(text.substr(sp.start, sp.end - sp.start)) + "'");
    }
  }
  std::printf("clean_words: %zu words\n", words);
  {
    // The whole proposal path over all of the clean text at once.
    std::u32string all;
    // Reads the folder again and joins the texts with nothing between them, as this pass measures
    // time only and its spans are not counted.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all += platform::to_u32(ss.str());
    }
    // The clock starts after reading and decoding, so the figure holds the proposal path alone.
    const auto t0 = std::chrono::steady_clock::now();
    propose_and_collect(all);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("proposal_path_time: %.1f ms_per_100k_chars\n",
                all.empty() ? 0.0 : ms * 100000.0 / static_cast<double>(all.size()));
  }
  {
    // Texts made to make a pattern backtrack: the nets must stay linear.
    constexpr std::size_t kN = 200000;
    // Adds whole units until the length is reached, so the text may run slightly over: "12-" gives
    // 200,001 characters.
    auto repeat = [](std::u32string_view unit, std::size_t n) {
      std::u32string t;
      while (t.size() < n) t += unit;
      return t;
    };
    const std::pair<const char*, std::u32string> hostile[] = {
        {"letters", repeat(U"a", kN)},
        {"letters_then_at", repeat(U"a", kN) + U"@"},
        {"at_signs", repeat(U"a@", kN)},
        {"dotted_domain", U"a@" + repeat(U"b.", kN) + U"1"},
        {"accented_run", repeat(U"é.", kN) + U"@x"},
        {"digit_groups", repeat(U"1 ", kN)},
        {"hyphenated_digits", repeat(U"12-", kN)},
        {"plus_digits", repeat(U"+1 (2) ", kN)},
    };
    // Only net_items is timed here, not the organisation detector. As each time is scaled to
    // 100,000 characters, a pattern whose work grows with the square of the length stands out with
    // a far larger figure than the others.
    for (const auto& [name, text] : hostile) {
      const auto t0 = std::chrono::steady_clock::now();
      engine::net_items(text);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("hostile_%s: %.1f ms_per_100k_chars\n", name, ms * 100000.0 / static_cast<double>(text.size()));
    }
  }
  // Turns a count into a rate: at 25,000 words the factor is 0.4, so 3 false positives give 1.2.
  // With no words it is 0, which avoids a division by zero.
  const double per = words ? 10000.0 / static_cast<double>(words) : 0.0;
  std::printf("false_positives: %.1f per_10k_words\n", fp_total * per);
  for (const auto& [type, n] : fp) std::printf("false_positives_%s: %.1f per_10k_words\n", type.c_str(), n * per);
  // The single misses and false positives go to stderr, so the figures on stdout can still be read
  // line by line.
  if (std::getenv("BENCH_NETS_VERBOSE")) {
    for (const std::string& m : misses) std::fprintf(stderr, "miss: %s\n", m.c_str());
    for (const std::string& v : fp_values) std::fprintf(stderr, "fp: %s\n", v.c_str());
  }
  return 0;
}
