// bench-detect: fresh detection (the built-in tagger, the nets, the context
// rules and the organisation detector; no student model) over texts of
// generated identifiers: 2,000 and 32,000 distinct net values, and a text of
// 4,000,000 characters (target: within 5 s). Seconds per run, 'name: value s'.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "engine/detect.h"
#include "platform/unicode.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines of a reference number, an account number, an e-mail address and an
// ABN, all random: about four net values a line.
std::u32string identifiers(std::size_t min_chars) {
  std::mt19937_64 rng(20261218);
  const auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
    return s;
  };
  std::string out;
  while (out.size() < min_chars)
    out += "Ref " + digits(8) + " account " + digits(4) + " " + digits(4) + " " + digits(4) + " email user" + digits(6) +
           "@example.com ABN " + digits(2) + " " + digits(3) + " " + digits(3) + " " + digits(3) + "\n";
  return platform::to_u32(out);
}

void time_it(const char* name, const engine::Detectors& d, const std::u32string& text) {
  const auto t0 = Clock::now();
  const std::size_t n = engine::fresh_items(d, text).size();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%s: %.2f s\n", name, s);
  std::printf("%s_items: %zu items\n", name, n);
}

}  // namespace

int main() {
  setenv("FT_MODEL", "", 1);
  const engine::Detectors d = engine::load_detectors();
  time_it("fresh_detection_2000_values", d, identifiers(2000 / 4 * 85));
  time_it("fresh_detection_32000_values", d, identifiers(32000 / 4 * 85));
  time_it("fresh_detection_4m_chars", d, identifiers(4000000));
  return 0;
}
