#!/usr/bin/env bash
# Runs one libFuzzer target for a given time: fuzz/run.sh TARGET SECONDS
#
# Configures build-fuzz/ with clang (build-fuzz-gcc/ with g++ for fuzz_pdf,
# fuzz_upload and fuzz_json, which link the PDF reader),
# every library instrumented for coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer, builds TARGET, and fuzzes
# from its seeds (fuzz/seeds/<name without fuzz_>) into a corpus kept in the
# build directory. A finding is written as build-fuzz/findings/<TARGET>/crash-*
# and the script exits non-zero. JOBS (default 3) bounds the build.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: fuzz/run.sh TARGET SECONDS   (e.g. fuzz/run.sh fuzz_matcher 600)" >&2
  exit 2
fi
target=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-3}

extra=()
if [[ $target == fuzz_pdf || $target == fuzz_upload || $target == fuzz_json ]]; then
  # g++: the PDF reader cannot be compiled by clang (see fuzz/CMakeLists.txt).
  build=${FUZZ_BUILD_DIR:-$root/build-fuzz-gcc}
  cc=gcc cxx=g++
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # Coverage calls resolve only in each target's own link, so they go into the
  # build type's flags, which configure checks do not use.
  cover="-O2 -g -DNDEBUG -fsanitize-coverage=trace-pc,trace-cmp"
  extra=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=$cover" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$cover")
else
  cc=clang cxx=clang++
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
fi
args=(-S "$root" -B "$build" -G Ninja
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx
      "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags"
      -DSIDECAR_TESTS=OFF -DSIDECAR_FUZZ=ON "${extra[@]}")
if [[ -f /opt/sidecar-deps/paths.cmake ]]; then
  args+=(-DSIDECAR_DEPS_FILE=/opt/sidecar-deps/paths.cmake)
fi
cmake "${args[@]}" >/dev/null
ninja -C "$build" -j "$jobs" "$target"

seeds=$root/fuzz/seeds/${target#fuzz_}
corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
dirs=("$corpus")
[[ -d $seeds ]] && dirs+=("$seeds")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/" "${dirs[@]}"
