#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: unit and GUI tests, the
# Debian packages made from that build and checked with lintian
# (scripts/check-package.sh; installing each into a clean root takes
# scripts/package.sh, and is left out here for time), the core
# under address/undefined-behaviour and thread sanitizers, a short run of
# every fuzz target, and one quick pass over every benchmark.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$top/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build and test"
configure_and_build release "${release_flags[@]}"
ctest --test-dir "$top/build/release" -j "$jobs" --timeout 300

echo "== Debian packages of that build"
"$top/scripts/check-package.sh" "$top/build/release"

# Unoptimised, with line tables only: the sanitizers' reports name the
# lines, and the builds stay quicker than with full debug information.
sanitizer_flags=("-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g1"
    "${unity_flags[@]}")

echo "== core under address and undefined-behaviour sanitizers"
configure_and_build asan -DCMAKE_BUILD_TYPE=Debug "${sanitizer_flags[@]}" -DOBRIX_CORE_ONLY=ON \
    -DOBRIX_BUILD_BENCH=OFF -DOBRIX_SANITIZE=address,undefined
ctest --test-dir "$top/build/asan" -j "$jobs" --timeout 600

echo "== core under thread sanitizer"
# The test programs of the parts that run threads: the poller, the queue
# directory lock, the restore's workers, identifiers, the document and the
# password helper's wait.
configure tsan -DCMAKE_BUILD_TYPE=Debug "${sanitizer_flags[@]}" -DOBRIX_CORE_ONLY=ON \
    -DOBRIX_BUILD_BENCH=OFF -DOBRIX_SANITIZE=thread
threaded=(core_disk_tests core_document_tests core_model_tests core_monitor_tests
    core_queue_tests core_remote_tests)
cmake --build "$top/build/tsan" -j "$jobs" --target "${threaded[@]}"
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$top/build/tsan" -j "$jobs" --timeout 600 \
    -L core -E '_NOT_BUILT$'

echo "== fuzz smoke runs"
configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOBRIX_CORE_ONLY=ON \
    -DOBRIX_BUILD_TESTS=OFF -DOBRIX_BUILD_BENCH=OFF -DOBRIX_BUILD_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${unity_flags[@]}"
fuzz_targets=()
for src in "$top"/fuzz/*_fuzz.cpp; do
    fuzz_targets+=("$(basename "$src" .cpp)")
done
cmake --build "$top/build/fuzz" -j "$jobs" --target "${fuzz_targets[@]}"
fuzz_seconds="${OBRIX_FUZZ_SECONDS:-10}"
fuzz_one() { # target program
    local target="$1" name corpus work
    name="$(basename "$target" _fuzz)"
    corpus="$top/fuzz/corpus/$name"
    work="$(mktemp -d)"
    local seeds=()
    [ -d "$corpus" ] && seeds=("$corpus")
    if ! "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work" "${seeds[@]}" 2>"$work.log"; then
        tail -n 40 "$work.log"
        echo "fuzz target $name failed"
        rm -rf "$work" "$work.log"
        return 1
    fi
    echo "-- $name (${fuzz_seconds}s)"
    rm -rf "$work" "$work.log"
}
# As many targets at once as there are cores; a failed one leaves a mark.
fuzz_failed="$(mktemp -u)"
for target in "$top"/build/fuzz/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    { fuzz_one "$target" || touch "$fuzz_failed"; } &
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
done
wait
if [ -e "$fuzz_failed" ]; then
    rm -f "$fuzz_failed"
    exit 1
fi

echo "== benchmarks (one quick pass each)"
for bench in "$top"/build/release/bench/*_bench; do
    [ -x "$bench" ] || continue
    echo "-- $(basename "$bench")"
    "$bench" --benchmark_min_time=0.01 >/dev/null
done

echo "All tests passed."
