#!/usr/bin/env bash
# Sets up, builds everything and starts the console on a demonstration data
# directory (demo/ in the repository, made on the first start), with the
# stand-in master program working through its queue.
#   scripts/start.sh [DATA-DIR]    use another data directory instead
set -euo pipefail
source "$(dirname "$0")/common.sh"

echo "-- checking the Debian packages the console needs"
"$top/scripts/setup.sh"
stage "building into build/release" "$top/build/release.log" \
    configure_and_build release "${release_flags[@]}"
bin="$top/build/release"

dir="${1:-$top/demo}"
console_args=(-C "$dir")
if [ $# -eq 0 ]; then
    stage "preparing the demonstration data in $dir" "$top/build/demo.log" \
        "$top/scripts/make-demo.sh" "$dir" "$bin"
    # The demonstration keeps its settings beside its data, away from the user's own.
    console_args+=(--settings "$dir/console.ini")
fi
mkdir -p "$dir"

"$bin/bin/obrix-master-sim" -C "$dir" --follow --step-ms 1000 &
master=$!
trap 'kill "$master" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: the console needs a desktop session (or set QT_QPA_PLATFORM)."
    echo "The data directory $dir is ready; the command line works without one:"
    "$bin/bin/obrix" -C "$dir" status
    exit 0
fi
echo "-- starting the console"
"$bin/bin/obrix-console" "${console_args[@]}"
