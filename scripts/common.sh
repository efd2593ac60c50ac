# Shared by the quick-start scripts.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

# The quick start's and the test command's builds compile a few source files
# at once: each header is parsed once per batch, which halves the compile
# time. A file-local helper with the name of another file's then clashes at
# compile time, so such helpers get distinct names or a shared header.
unity_flags=(-DCMAKE_UNITY_BUILD=ON)

# The optimised build of the quick start and the tests: without debug
# information, which would only make the build slower.
release_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "${unity_flags[@]}")

configure() { # dir, cmake args...
    local dir="$1"; shift
    cmake -S "$top" -B "$top/build/$dir" -G Ninja "$@" >/dev/null
}

configure_and_build() { # dir, cmake args...
    configure "$@"
    cmake --build "$top/build/$1" -j "$jobs"
}

# stage TITLE LOG COMMAND...: one line saying what is being done, the
# command's output in LOG; on failure the end of it and where it is.
stage() {
    local title="$1" log="$2"
    shift 2
    echo "-- $title"
    mkdir -p "$(dirname "$log")"
    if ! "$@" >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "$title failed; the full log is $log" >&2
        return 1
    fi
}
