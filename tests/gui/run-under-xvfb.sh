#!/bin/sh
# Runs a GUI test program under a virtual X server with a window manager
# (openbox), so that placement and activation are those of a real desktop.
# Exits 77 (skipped) with a message when the X server cannot start here.
# The server picks a free display itself and tells its number (-displayfd),
# so that servers started at the same time never race for one.
# Usage: run-under-xvfb.sh TEST-PROGRAM [ARGS...]
set -u
for tool in Xvfb openbox xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done
work="$(mktemp -d)" || exit 1
server=""
wm=""
finish() {
    [ -z "$wm" ] || kill "$wm" 2>/dev/null
    [ -z "$server" ] || kill "$server" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$work/display" 2>"$work/server.log" &
server=$!
# Until the server has written its display number (at most 20 s).
i=0
until [ -s "$work/display" ] && grep -q . "$work/display"; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 "$server" 2>/dev/null; then
        echo "SKIP: the virtual X server (Xvfb) cannot start here: $(tail -n 3 "$work/server.log")"
        exit 77
    fi
    sleep 0.1
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
unset XAUTHORITY

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# Until the window manager has announced itself (at most 10 s).
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
        echo "the window manager did not start" >&2
        exit 1
    fi
    sleep 0.1
done
QT_QPA_PLATFORM=xcb timeout 120 "$@"
