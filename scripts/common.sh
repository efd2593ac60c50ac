# Shared by the quick-start scripts.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

configure_and_build() { # dir, cmake args...
    local dir="$1"; shift
    cmake -S "$top" -B "$top/build/$dir" -G Ninja "$@" >/dev/null
    cmake --build "$top/build/$dir" -j "$jobs"
}
