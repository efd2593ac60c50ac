#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: unit and GUI tests, the
# Debian package made from that build (scripts/check-package.sh), the core
# under address/undefined-behaviour and thread sanitizers, a short run of
# every fuzz target, and one quick pass over every benchmark.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$top/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build and test"
configure_and_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$top/build/release" -j "$jobs" --timeout 300

echo "== Debian package of that build"
"$top/scripts/check-package.sh" "$top/build/release"

echo "== core under address and undefined-behaviour sanitizers"
configure_and_build asan -DCMAKE_BUILD_TYPE=Debug -DOBRIX_CORE_ONLY=ON \
    -DOBRIX_BUILD_BENCH=OFF -DOBRIX_SANITIZE=address,undefined
ctest --test-dir "$top/build/asan" -j "$jobs" --timeout 600

echo "== core under thread sanitizer"
configure_and_build tsan -DCMAKE_BUILD_TYPE=Debug -DOBRIX_CORE_ONLY=ON \
    -DOBRIX_BUILD_BENCH=OFF -DOBRIX_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$top/build/tsan" -j "$jobs" --timeout 600

echo "== fuzz smoke runs"
configure_and_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOBRIX_CORE_ONLY=ON \
    -DOBRIX_BUILD_TESTS=OFF -DOBRIX_BUILD_BENCH=OFF -DOBRIX_BUILD_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
fuzz_seconds="${OBRIX_FUZZ_SECONDS:-10}"
for target in "$top"/build/fuzz/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name="$(basename "$target" _fuzz)"
    corpus="$top/fuzz/corpus/$name"
    work="$(mktemp -d)"
    echo "-- $name (${fuzz_seconds}s)"
    seeds=()
    [ -d "$corpus" ] && seeds=("$corpus")
    "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work" "${seeds[@]}" 2>"$work.log" || {
        tail -n 40 "$work.log"; echo "fuzz target $name failed"; exit 1; }
    rm -rf "$work" "$work.log"
done

echo "== benchmarks (one quick pass each)"
for bench in "$top"/build/release/bench/*_bench; do
    [ -x "$bench" ] || continue
    echo "-- $(basename "$bench")"
    "$bench" --benchmark_min_time=0.01 >/dev/null
done

echo "All tests passed."
