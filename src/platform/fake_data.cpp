/*
 * Makes up Australian names, mail addresses, URLs, IP addresses, birth dates, companies and street
 * addresses by drawing from fixed tables. Every value comes from the one generator rng_, so a
 * result depends on the seed and on all draws made before it; adding, dropping or reordering a
 * draw changes everything after it. Birth dates also depend on today_, which is fixed at
 * construction. The date functions convert between calendar dates and day counts from 1970-01-01,
 * so ages can be handled as plain ranges of integers.
 */
#include "platform/fake_data.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "platform/fake_data_au.h"

namespace platform {
namespace {

// The table must not be empty: below(0) returns 0, and element 0 would then be read out of bounds.
// The reference points into the table itself.
template <class T>
const T& pick(Rng& rng, std::span<const T> table) {
  return table[rng.below(table.size())];
}

// A name as it may stand in a mail address or web domain: lower-case ASCII
// letters and digits only ("O'Brien" -> "obrien").
std::string slug(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Unlike slug it keeps spaces and punctuation, so a text used in a host name must already be a
// single plain word.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The same day `years` years earlier; 29 February becomes 28 February.
Date years_before(const Date& d, int years) {
  Date out{d.year - years, d.month, d.day};
  if (out.month == 2 && out.day == 29 && !leap(out.year)) out.day = 28;
  return out;
}

}  // namespace

// Each 64-bit value is split in two because seed_seq keeps only 32 bits of an element. Equal seed
// and stream give an equal sequence.
Rng::Rng(std::uint64_t seed, std::uint64_t stream) {
  // std::seed_seq's mixing is fixed by the standard, so this is portable too.
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(stream >> 32)};
  engine_.seed(seq);
}

std::uint64_t Rng::below(std::uint64_t n) {
  if (n == 0) return 0;
  // Reject the top partial block of the 64-bit range, so every residue is
  // equally likely.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The last value that is kept. On a range of 0 to 255 with n = 10 this gives 255 - 6 = 249, so
  // 250 values remain, 25 for each residue. If n divides the range exactly, the outer % n makes
  // the subtraction 0 and nothing is rejected.
  const std::uint64_t limit = max - (max % n + 1) % n;
  std::uint64_t x = engine_();
  while (x > limit) x = engine_();
  return x % n;
}

std::int64_t Rng::between(std::int64_t lo, std::int64_t hi) {
  // Both ends are included: between(1, 254) has a span of 254, draws 0 to 253 and adds 1. lo must
  // not exceed hi.
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  return lo + static_cast<std::int64_t>(below(span));
}

std::int64_t days_from_civil(const Date& d) {
  // Howard Hinnant's algorithm, valid for the whole proleptic calendar.
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day last. The - 399 makes the division round
  // down for negative years: y = -1 gives era -1 and yoe 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (d.month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + d.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. For that date
  // era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<int>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, doe = 146096, this
  // is (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int day = doy - (153 * mp + 2) / 5 + 1;
  const int month = mp < 10 ? mp + 3 : mp - 9;
  const auto year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return Date{year, month, day};
}

Date today_utc() {
  using namespace std::chrono;
  const auto days = floor<std::chrono::days>(system_clock::now()).time_since_epoch().count();
  return civil_from_days(days);
}

FakeData::FakeData(std::string_view locale, std::uint64_t seed, Date today)
    : rng_(seed, 1), today_(today) {
  if (locale != "en_AU") throw std::invalid_argument("fake data: unsupported locale");
}

// Uses the same stream number as the constructor, so reseeding with the first seed replays the
// sequence from its start. today_ stays as it was.
void FakeData::seed(std::uint64_t seed) { rng_ = Rng(seed, 1); }

std::string FakeData::surname() { return std::string(pick(rng_, fake_au::kSurnames)); }

std::string FakeData::digits(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>('0' + rng_.below(10));
  return out;
}

std::string FakeData::first_name() { return std::string(pick(rng_, fake_au::kFirstNames)); }

// Every draw is its own statement: the operands of one expression are
// evaluated in an unspecified order, which would make sequences differ
// between compilers.
std::string FakeData::user_name() {
  const std::string first = slug(first_name());
  const std::string last = slug(surname());
  const auto form = rng_.below(5);
  // The digits are drawn even for the two forms that do not show them; skipping them there would
  // shift all later values.
  const std::string nn = digits(form == 4 ? 1 + static_cast<int>(rng_.below(2)) : 2);
  switch (form) {
    case 0: return first + nn;
    case 1: return first + "." + last;
    case 2: return first.substr(0, 1) + last + nn;
    case 3: return first + "_" + last;
    default: return last + first.substr(0, 1) + nn;
  }
}

std::string FakeData::ascii_email() {
  const std::string first = slug(first_name());
  const std::string last = slug(surname());
  const auto form = rng_.below(4);
  if (form == 3) {
    // Someone at a small business: "sarah@harlowlogistics.com.au".
    const std::string firm = slug(surname());
    const std::string trade = lower_ascii(pick(rng_, fake_au::kTrades));
    const std::string_view suffix = pick(rng_, fake_au::kWebSuffixes);
    return first + "@" + firm + trade + "." + std::string(suffix);
  }
  // Form 1 always has digits, and the short circuit saves it a draw. Form 2 may draw digits that
  // its address does not show.
  const bool numbered = form == 1 || rng_.below(2) == 0;
  const std::string nn = numbered ? digits(2) : "";
  const std::string_view domain = pick(rng_, fake_au::kMailDomains);
  switch (form) {
    case 0: return first + "." + last + nn + "@" + std::string(domain);
    case 1: return first.substr(0, 1) + last + nn + "@" + std::string(domain);
    default: return first + "_" + last + "@" + std::string(domain);
  }
}

std::string FakeData::url() {
  const auto form = rng_.below(3);
  std::string host = slug(surname());
  if (form == 0) host += lower_ascii(pick(rng_, fake_au::kTrades));
  if (form == 1) host += "-" + slug(surname());
  const bool secure = rng_.below(4) != 0;
  const bool www = rng_.below(3) != 0;
  const std::string_view suffix = pick(rng_, fake_au::kWebSuffixes);
  // The empty path is listed twice, so 2 in 7 URLs end at the host's slash.
  static constexpr std::string_view kPaths[] = {"", "", "about", "contact", "services", "index.html", "blog"};
  const std::string_view path = kPaths[rng_.below(std::size(kPaths))];
  return std::string(secure ? "https://" : "http://") + (www ? "www." : "") + host + "." + std::string(suffix) + "/" +
         std::string(path);
}

std::string FakeData::ipv4() {
  // A public unicast address: no private, loopback, link-local or multicast range.
  for (;;) {
    const auto a = rng_.between(1, 223);
    const auto b = rng_.between(0, 255);
    // The first two octets settle the range, so a refused pair is drawn again before the others
    // are touched. 100.64 to 100.127 is address space shared by carriers.
    if (a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
        (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127))
      continue;
    const auto c = rng_.between(0, 255);
    const auto d = rng_.between(1, 254);
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  }
}

std::string FakeData::ipv6() {
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    // The first group lies in the global unicast block 2000::/3.
    const auto group = i == 0 ? rng_.between(0x2000, 0x3fff) : rng_.between(0, 0xffff);
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(group));
    if (i) out += ':';
    out += buf;
  }
  return out;
}

Date FakeData::date_of_birth(int min_age, int max_age) {
  // Aged max_age means born after the same day max_age + 1 years ago.
  const std::int64_t latest = days_from_civil(years_before(today_, min_age));
  // With today 2024-06-15 and both ages 18, the range runs from 2005-06-16 to 2006-06-15. The + 1
  // leaves out the person who turns 19 today.
  const std::int64_t earliest = days_from_civil(years_before(today_, max_age + 1)) + 1;
  return civil_from_days(rng_.between(earliest, latest));
}

std::string FakeData::company_name() {
  const std::string a = surname();
  // The trade is drawn before the form is known, so names that do not use it still consume that
  // draw.
  const std::string trade(pick(rng_, fake_au::kTrades));
  switch (rng_.below(10)) {
    case 0: case 1: case 2: return a + " " + trade + " Pty Ltd";
    case 3: return a + " & " + surname();
    case 4: return a + " " + trade;
    case 5: return a + " Group Pty Ltd";
    case 6: return a + " & Sons Pty Ltd";
    case 7: return a + " " + surname() + " Partners";
    case 8: return a + " Holdings Pty Ltd";
    default: return a + " " + trade + " Ltd";
  }
}

std::string FakeData::street_address() {
  // Suburb, state and postcode come from one table entry and so agree with each other.
  const fake_au::Suburb& where = pick(rng_, fake_au::kSuburbs);
  const auto number = rng_.between(1, 199);
  const std::string_view name = pick(rng_, fake_au::kStreetNames);
  const std::string_view type = pick(rng_, fake_au::kStreetTypes);
  std::string street = std::to_string(number) + " " + std::string(name) + " " + std::string(type);
  switch (rng_.below(6)) {
    case 0: street = std::to_string(rng_.between(1, 40)) + "/" + street; break;
    case 1: street = "Unit " + std::to_string(rng_.between(1, 24)) + ", " + street; break;
    default: break;
  }
  return street + ", " + std::string(where.name) + " " + std::string(where.state) + " " +
         std::string(where.postcode);
}

// Draws a fresh suburb, so the result is not tied to an earlier street_address() or to
// state_abbr().
std::string FakeData::city() { return std::string(pick(rng_, fake_au::kSuburbs).name); }

std::string FakeData::state_abbr() { return std::string(pick(rng_, fake_au::kStates)); }

std::string FakeData::country() { return std::string(pick(rng_, fake_au::kCountries)); }

}  // namespace platform
