# Shared by the quick-start scripts.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

# The optimised build of the quick start and the tests: without debug
# information, which would only make the build slower.
release_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")

configure() { # dir, cmake args...
    local dir="$1"; shift
    cmake -S "$top" -B "$top/build/$dir" -G Ninja "$@" >/dev/null
}

configure_and_build() { # dir, cmake args...
    configure "$@"
    cmake --build "$top/build/$1" -j "$jobs"
}
