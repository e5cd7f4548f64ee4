// libFuzzer's engine for programs built by g++, which has no
// -fsanitize=fuzzer. The code is compiled with
// -fsanitize-coverage=trace-pc,trace-cmp; the link wraps every
// __sanitizer_cov_trace_pc call (-Wl,--wrap=__sanitizer_cov_trace_pc) into
// the function below, which counts each calling PC in a table of 8-bit
// counters that libFuzzer reads as its coverage. (libFuzzer's own handler of
// that call refuses to run.) Comparisons reach libFuzzer directly.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

namespace {

constexpr std::size_t kSlots = 1 << 18;
uint8_t counters[kSlots];
uintptr_t pc_table[2 * kSlots];  // (pc, flags) per slot: a slot stands for its PCs

struct Register {
  __attribute__((no_sanitize_coverage)) Register() {
    for (std::size_t i = 0; i < kSlots; ++i) pc_table[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
  }
} registered;

}  // namespace

// Not instrumented by AddressSanitizer either: the resolver of a function with
// several target clones (the tagger's kernels) runs this while the dynamic
// loader relocates the program, before the sanitizer's shadow memory exists.
extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 18)) & (kSlots - 1)];
}

// g++ also traces floating-point comparisons, which libFuzzer has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
