#!/usr/bin/env bash
# Makes a demonstration data directory: an image, two sets (one typed in,
# one imported from a CSV file) and one queued job. An existing directory is
# left as it is, so the changes made in it survive.
set -euo pipefail
source "$(dirname "$0")/common.sh"

dir="${1:-$top/demo}"
bin="${2:-$top/build/release}"
if [ -e "$dir/jobqueue" ]; then
    exit 0
fi

mkdir -p "$dir/images"
dir="$(cd "$dir" && pwd)"
"$bin/bin/obrix-mkimage" "$top/scripts/demo/lab-image.json" "$dir/images/lab.img"
obrix() { "$bin/bin/obrix" -C "$dir" "$@"; }
accounting="$(obrix set new "Accounting" --computers 6 --image ./images/lab.img \
    fCompName=2 szFixedText=ACCT- fTcpIp=2 ipFrom=127.0.0.21 ipTo=127.0.0.40 \
    ipNetmask=255.255.255.0 nMemberOf=2 szMemberOf=FINANCE)"
training="$(obrix set import "$top/scripts/demo/classroom.csv" --name "Training Room")"
obrix queue add "$accounting" >/dev/null
# The console opens the demonstration's sets as if they had been open at its
# last exit (its settings file for the demonstration lives beside the data).
cat >"$dir/console.ini" <<INI
[LastSetsLoaded]
File0=$(cd "$dir" && realpath "$accounting")
File1=$(cd "$dir" && realpath "$training")
INI
echo "Demo data in $dir"
