#pragma once
// Realistic fake personal data for pseudonymised documents: names, companies,
// Australian street addresses, places, net addresses and birth dates.
//
// Only the Australian-English locale "en_AU" exists. Every value is drawn
// from the generator's own seeded pseudo-random stream, so two generators
// built with the same seed (and reference date) return the same sequence on
// every platform and standard library, whatever other generators do meanwhile.
// The data are static tables of this unit.
//
// Thread-safety: one FakeData or Rng serves one thread at a time; distinct
// objects may be used on distinct threads freely.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace platform {

// A seeded pseudo-random stream whose numbers do not depend on the standard
// library: the engine and the seeding are fully specified by the C++ standard,
// and bounded draws use our own rejection sampling rather than
// std::uniform_int_distribution, whose algorithm differs between libraries.
class Rng {
 public:
  // `stream` separates several streams built from one seed.
  explicit Rng(std::uint64_t seed, std::uint64_t stream = 0);

  std::uint64_t next() { return engine_(); }
  // A uniform number in [0, n); n must be above 0 (0 gives 0).
  std::uint64_t below(std::uint64_t n);
  // A uniform number in [lo, hi]; lo <= hi.
  std::int64_t between(std::int64_t lo, std::int64_t hi);

 private:
  std::mt19937_64 engine_;
};

// A calendar date of the proleptic Gregorian calendar.
struct Date {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  bool operator==(const Date&) const = default;
};

// Days since 1970-01-01 and back.
std::int64_t days_from_civil(const Date& d);
Date civil_from_days(std::int64_t days);
// Today's date in UTC.
Date today_utc();

class FakeData {
 public:
  // Throws std::invalid_argument for any locale other than "en_AU".
  // `today` is the reference date of date_of_birth().
  FakeData(std::string_view locale, std::uint64_t seed, Date today = today_utc());

  // Restarts the stream as if the generator had just been built with `seed`.
  void seed(std::uint64_t seed);

  std::string ascii_email();     // "sarah.kent84@bigpond.com"
  std::string user_name();       // "skent84", "sarah_kent"
  std::string url();             // "https://www.harlowlogistics.com.au/"
  std::string ipv4();            // "203.14.188.27"
  std::string ipv6();            // eight groups of lower-case hex
  // A birth date for a person whose age on the reference date is between
  // min_age and max_age years inclusive (0 <= min_age <= max_age).
  Date date_of_birth(int min_age = 18, int max_age = 90);
  std::string first_name();      // "Sarah"
  std::string company_name();    // "Harlow Logistics Pty Ltd"
  std::string street_address();  // "14 Wattle Street, Parramatta NSW 2150"
  std::string city();            // "Parramatta"
  std::string state_abbr();      // "NSW"
  std::string country();         // "New Zealand"

 private:
  std::string surname();
  std::string digits(int n);

  Rng rng_;
  Date today_;
};

}  // namespace platform
