#pragma once
// Structured-identifier nets: deterministic proposals for identifiers that
// are either checksummed (cards and Canadian insurance numbers by Luhn, IBANs
// by mod 97, Australian tax file, business, company and Medicare numbers by
// their weighted checks), distinctively shaped (e-mail addresses, IP
// addresses, US social security and UK national insurance numbers,
// UK/Canadian postcodes, ZIP+4 codes, phone numbers), or labelled on forms
// and statements (BSB and account numbers, dates of birth, passport and
// driver licence numbers).
//
//   for (const ProposalItem& it : net_items(text)) ...   // it.type is set
//
// Names and addresses are the student model's. The proposals are only
// proposals; span collection still applies its guards to them.
//
// Every function is pure and safe to call from any thread.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/types.h"

namespace engine {

// The identifiers found in `text`, each with its type (EMAIL, IP_ADDRESS,
// CREDIT_CARD, IBAN_OR_SWIFT, NATIONAL_ID, POSTCODE, PHONE_NUMBER): pattern by
// pattern in a fixed order, each pattern's matches in document order; then the
// tax file numbers; then business, company and Medicare numbers
// (BUSINESS_NUMBER, COMPANY_NUMBER, MEDICARE_NUMBER) in any grouping whose
// check digits hold; then labelled values, found by a label within a short
// distance before them on the same line or on the line above (BSB and account
// numbers as BANK_ACCOUNT, DATE_OF_BIRTH, PASSPORT_NUMBER, DRIVERS_LICENSE),
// proposed without any check. Item texts are the matched text trimmed (phone
// numbers also lose a glued trailing amount or surplus digit groups and keep
// an extension; an IBAN stops at a word that cannot belong to it). No two
// items share text and type; overlapping items of different patterns are all
// kept.
std::vector<ProposalItem> net_items(std::u32string_view text);

// The [start, end) ranges of Australian locality lines: one to three
// capitalised suburb words, a state or territory abbreviation and a postcode
// inside that state's range ('PADDINGTON NSW 2021', 'Hobart Tas. 7000').
// net_items does not propose them (a suburb is the model's to find); fresh
// detection widens a tagged value that covers part of one over all of it, so
// that no postcode or suburb is left beside a redacted address line.
std::vector<std::pair<std::size_t, std::size_t>> locality_ranges(std::u32string_view text);

// The validators, each over a candidate string. Digits are decimal digits of
// any script.
// Luhn over the string's digits; fewer than 9 digits fail.
bool luhn_ok(std::u32string_view s);
// ISO 13616 mod-97 check after removing whitespace and upper-casing.
bool iban_ok(std::u32string_view s);
// Australian tax file number: 8 or 9 digits whose weighted sum (weights
// 1, 4, 3, 7, 5, 8, 6, 9, 10) is a multiple of 11.
bool tfn_ok(std::u32string_view s);
// An international number holds 8 to 15 digits.
bool intl_phone_ok(std::u32string_view s);
// A colon-separated address: a compressed one ('2001:db8::1') shows 2 to 7
// groups and some digit; other shapes pass.
bool ipv6_ok(std::u32string_view s);
// US social security number: 9 digits, area not 000, 666 or 9xx, group not
// 00, serial not 0000.
bool ssn_ok(std::u32string_view s);
// Australian business number: 11 digits; with 1 taken from the first digit,
// the weighted sum (10, 1, 3, 5, ..., 19) is a multiple of 89.
bool abn_ok(std::u32string_view s);
// Australian company number: 9 digits; the last is the complement to 10 of
// the weighted sum (8, 7, ..., 1) of the others, mod 10.
bool acn_ok(std::u32string_view s);
// Medicare card number: 10 digits (11 with the individual reference number),
// first digit 2 to 6, ninth digit the weighted sum (1, 3, 7, 9, 1, 3, 7, 9)
// of the first eight mod 10.
bool medicare_ok(std::u32string_view s);

}  // namespace engine
