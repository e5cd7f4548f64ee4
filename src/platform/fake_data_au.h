#pragma once
// The word tables of the "en_AU" fake-data locale (private to fake_data.cpp
// and its tests). All entries are ASCII; names are capitalised as written.
#include <span>
#include <string_view>

namespace platform::fake_au {

struct Suburb {
  std::string_view name;
  std::string_view state;     // abbreviation, e.g. "NSW"
  std::string_view postcode;  // four digits
};

extern const std::span<const std::string_view> kFirstNames;
extern const std::span<const std::string_view> kSurnames;
extern const std::span<const std::string_view> kStreetNames;
extern const std::span<const std::string_view> kStreetTypes;
extern const std::span<const Suburb> kSuburbs;
extern const std::span<const std::string_view> kStates;
extern const std::span<const std::string_view> kCountries;
// Trade words of company names: "Harlow Logistics Pty Ltd".
extern const std::span<const std::string_view> kTrades;
// Domains of free mail services.
extern const std::span<const std::string_view> kMailDomains;
// Endings of web domains: "com.au", "net".
extern const std::span<const std::string_view> kWebSuffixes;

}  // namespace platform::fake_au
