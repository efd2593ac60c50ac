#!/usr/bin/env bash
# Sets up, builds everything and starts the console.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$top/scripts/setup.sh"
configure_and_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$top/build/release/src/cli/obrix" --help
