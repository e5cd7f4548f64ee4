#pragma once
// Pseudonym replacers: the replacer callables of "pseudo" mode, which write a
// realistic fake of the same kind in place of each redacted value (names by
// names, organisations by company names, numbers by numbers of the same
// layout, dates by dates in the same format).
//
//   auto rec = pseudonym::document_replacer(collect_spans(raw, source).per_value);
//   Redaction red = apply_redaction(raw, source, pseudonym::as_replacer(rec));
//   for (const auto& [fake, real] : rec->pairs()) show(fake, real);
//
// A replacer decides only what is written, never which spans go. Every fake
// passes leak guards: it never contains the real value, an identifying piece
// of it (carried_pii), any value of the avoid set or a token of a name of the
// document, all judged case- and accent-blind as well; when no safe fake can be
// made it falls back to a shape-preserving scramble, and finally to the tag
// "[" + type + "]". Within one replacer the same value always gets the same
// fake and two different values never share a drawn fake.
//
// Each pseudo-mode replacer owns its pseudo-random streams (its own and its
// fake-data generator's), both seeded with its `seed`: the fakes depend only
// on the seed and the order of calls, never on other replacers running at the
// same time.
//
// Thread-safety: a replacer (and a RecordingReplacer) serves one document and
// one thread at a time. Distinct replacers may run on distinct threads.
// Values and types are UTF-8; lengths count code points.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/types.h"
#include "platform/fake_data.h"

namespace engine::pseudonym {

// The types whose fakes are shape-matched numbers (two more than span
// collection's set of the same name: AGE and DRIVERS_LICENSE).
inline constexpr std::array<std::string_view, 15> NUMERIC_TYPES = {
    "AGE", "POSTCODE", "VEHICLE_ID", "CREDIT_CARD", "NATIONAL_ID", "BANK_ACCOUNT", "PHONE_NUMBER",
    "IBAN_OR_SWIFT", "COMPANY_NUMBER", "BUSINESS_NUMBER", "DRIVERS_LICENSE", "MEDICARE_NUMBER",
    "PASSPORT_NUMBER", "TAX_FILE_NUMBER", "REFERENCE_NUMBER"};

// The word types and the phrase by which a look-alike request names them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> KIND = {{
    {"ORGANIZATION", "company or trust name"},
    {"STREET_ADDRESS", "street address"},
    {"CITY", "suburb name"},
    {"STATE", "state"},
    {"COUNTRY", "country"},
    {"LOCATION", "place name"},
}};

// The types for which look-alikes may be asked.
inline constexpr std::array<std::string_view, 3> SIMILAR_TYPES = {"PERSON", "ORGANIZATION", "STREET_ADDRESS"};

// Words of organisation and street names that a fake may share with the real
// value (lower case).
inline constexpr std::array<std::string_view, 53> GENERIC = {
    "co", "ct", "dr", "ln", "of", "pl", "rd", "st", "and", "ave", "box", "for", "hwy", "inc",
    "llc", "ltd", "plc", "pty", "tce", "the", "way", "blvd", "corp", "cres", "fund", "lane", "road",
    "unit", "court", "drive", "group", "level", "place", "suite", "trust", "avenue", "street",
    "capital", "company", "highway", "limited", "terrace", "trustee", "crescent", "holdings",
    "partners", "services", "boulevard", "solutions", "associates", "corporation", "partnership",
    "incorporated"};

// The seed of every replacer the service builds, so that the same document and
// proposals always give the same fakes.
inline constexpr std::uint64_t kDefaultSeed = 0x51DECA55EED5ull;

// The identifying pieces of `value` found verbatim in `fake`, in the order of
// `value`: every run of 3 or more digits found anywhere in the fake, then every
// run of at least 2 letters (any script) whose lower-case form stands in the
// lower-cased fake as a whole run of letters, unless its lower-case form is in
// `keep` or `codes_ok` holds and it is a glued code (at most 3 upper-case
// letters directly beside a digit, 'NT' in 'NT9876543'). Empty when none.
std::vector<std::string> carried_pii(std::string_view value, std::string_view fake,
                                     const std::unordered_set<std::string>& keep, bool codes_ok);

namespace detail {
// The lower-case words a fake of `type` may share with its real value:
// titles, labels and GENERIC, plus the words of net addresses for the net
// types (URL, EMAIL, DIGITAL, USERNAME, DOMAIN_NAME).
const std::unordered_set<std::string>& keep_for(std::string_view type);
}  // namespace detail

// The optional look-alike source: takes a prompt, returns the reply text. A
// throw counts as no answer.
using LookAlike = std::function<std::string(const std::string& prompt)>;

class Replacer {
 public:
  struct Options {
    std::string mode = "tag";  // "pseudo" writes fakes; any other mode tags
    bool similar = false;      // ask `llm` for look-alikes of names and places
    LookAlike llm;             // absent: no look-alikes
    std::uint64_t seed = kDefaultSeed;
    // Values that must never appear inside any fake (the document's values),
    // compared case- and accent-blind: a reader takes 'OSCAR' for 'ÓSCAR'.
    std::vector<std::string> avoid;
    // The document's person names: none of their name tokens (titles and
    // generic words aside) may stand as a word of any fake, so the fake of
    // one person never spells the given name or surname of another.
    std::vector<std::string> names;
    // Reference date of fake birth dates; absent: today (UTC).
    std::optional<platform::Date> today;
  };

  Replacer() : Replacer(Options{}) {}
  explicit Replacer(Options options);
  Replacer(Replacer&&) noexcept;
  Replacer& operator=(Replacer&&) noexcept;
  // Not copyable: a copy would fork the caches and break consistency. Share
  // one through as_replacer().
  Replacer(const Replacer&) = delete;
  Replacer& operator=(const Replacer&) = delete;
  ~Replacer();

  // The text written in place of one span of `value` typed `type`. It never
  // holds a carriage return, line feed or pipe.
  std::string operator()(const std::string& value, const std::string& type);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Wraps a replacer, recording which real value each fake stands for so that
// the review screen can show both.
class RecordingReplacer {
 public:
  // Insertion-ordered (fake, what it stands for) pairs.
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  explicit RecordingReplacer(Replacer inner);
  // Any replacer callable; it must stay usable while this object is.
  explicit RecordingReplacer(engine::Replacer inner);

  std::string operator()(const std::string& value, const std::string& type);

  // Each fake actually returned (never a tag) and the trimmed real value it
  // replaced; for a person also each name token's fake and its real token.
  const Pairs& pairs() const { return pairs_; }
  // Each such fake and its type.
  const Pairs& types() const { return types_; }

 private:
  void record(const std::string& fake, const std::string& real, const std::string& type);

  engine::Replacer inner_;
  Pairs pairs_, types_;
  std::unordered_map<std::string, std::size_t> index_;  // fake -> position in pairs_ and types_
};

// The replacer a caller builds for one document in "pseudo" mode: a recording
// pseudo-mode Replacer with the default seed whose avoid set is every key of
// the document's per-value record (collect_spans' record) and whose names are
// its PERSON keys.
std::shared_ptr<RecordingReplacer> document_replacer(const PerValue& per_value);

// The engine's replacer callable over a shared replacer: every copy of the
// returned function calls the same object, so its caches see every span.
template <class R>
engine::Replacer as_replacer(std::shared_ptr<R> replacer) {
  return [r = std::move(replacer)](const std::string& value, const std::string& type) { return (*r)(value, type); };
}

}  // namespace engine::pseudonym
