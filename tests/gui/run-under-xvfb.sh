#!/bin/sh
# Runs a GUI test program under a virtual X server with a window manager
# (openbox), so that placement and activation are those of a real desktop.
# Exits 77 (skipped) with a message when the X server cannot start here.
# Usage: run-under-xvfb.sh TEST-PROGRAM [ARGS...]
set -u
for tool in xvfb-run openbox xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done
screen="-screen 0 1280x1024x24 -nolisten tcp"
if ! timeout 20 xvfb-run -a -s "$screen" true >/dev/null 2>&1; then
    echo "SKIP: the virtual X server (Xvfb) cannot start here"
    exit 77
fi
exec timeout 120 xvfb-run -a -s "$screen" sh -c '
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
    QT_QPA_PLATFORM=xcb "$@"
    rc=$?
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    exit $rc
' run-under-xvfb "$@"
