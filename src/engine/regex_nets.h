#pragma once
// Structured-identifier nets: deterministic proposals for identifiers that
// are either checksummed (cards and Canadian insurance numbers by Luhn, IBANs
// by mod 97, Australian tax file numbers by their weighted check) or
// distinctively shaped (e-mail addresses, IP addresses, US social security
// and UK national insurance numbers, UK/Canadian postcodes, ZIP+4 codes,
// phone numbers).
//
//   for (const ProposalItem& it : net_items(text)) ...   // it.type is set
//
// No language or context patterns live here (names, addresses, labelled
// fields): those are the student model's. The proposals are only proposals;
// span collection still applies its guards to them.
//
// Every function is pure and safe to call from any thread.
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace engine {

// The identifiers found in `text`, each with its type (EMAIL, IP_ADDRESS,
// CREDIT_CARD, IBAN_OR_SWIFT, NATIONAL_ID, POSTCODE, PHONE_NUMBER): pattern by
// pattern in a fixed order, each pattern's matches in document order, then the
// tax file numbers. Item texts are the matched text trimmed (phone numbers
// also lose a glued trailing amount or surplus digit groups). No two items
// share text and type; overlapping items of different patterns are all kept.
std::vector<ProposalItem> net_items(std::u32string_view text);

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

}  // namespace engine
