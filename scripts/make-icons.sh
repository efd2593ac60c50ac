#!/usr/bin/env bash
# Draws the PNG sizes of the hicolor icons from their SVG artwork in
# packaging/icons/. The PNGs are kept in the repository, so building and
# packaging need no drawing tools; run this after changing the artwork
# (needs rsvg-convert, from librsvg2-bin).
set -euo pipefail
source "$(dirname "$0")/common.sh"

icons="$top/packaging/icons"
draw() { # svg, kind (apps or mimetypes)
    local svg="$1" kind="$2" name
    name="$(basename "$svg" .svg)"
    mkdir -p "$icons/hicolor/scalable/$kind"
    cp "$svg" "$icons/hicolor/scalable/$kind/$name.svg"
    for size in 16 22 24 32 48 64 128 256; do
        mkdir -p "$icons/hicolor/${size}x${size}/$kind"
        rsvg-convert -w "$size" -h "$size" -o "$icons/hicolor/${size}x${size}/$kind/$name.png" "$svg"
    done
}
draw "$icons/obrix-console.svg" apps
draw "$icons/application-x-obrix-set.svg" mimetypes
