#!/bin/bash
# One timed clone in the virtual lab, for the benchmark:
#   lab_bench.sh pipeline N   the console's queue, obrix-master, N obrix-client
#   lab_bench.sh bare N       udp-sender to N udp-receiver, the same bytes
# Prints the seconds from the start of the sender side to its end. The
# programs come from OBRIX, OBRIX_MKIMAGE, OBRIX_MASTER and OBRIX_CLIENT.
# Exits 77 without root.
set -euo pipefail
mode="$1"
n="$2"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
    echo "the virtual lab needs root and network namespaces" >&2
    exit 77
fi
LAB_LIBRARY=1 . "$top/scripts/lab.sh"
work="$(mktemp -d /tmp/obrix-lab.XXXXXX)"
cleanup() { lab_down; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$work"
export XDG_CONFIG_HOME="$work/cfg"
cat > img.json <<'JSON'
{"description": "Bench image", "disk": {"type": "CONTNR", "sizeMB": 4000, "children": [
   {"type": "FAT16", "systemId": 6, "start": 63, "sizeMB": 1000, "tableSlot": 0}]},
 "data": {"text": "bench disk bytes: the partition data of the image follows here ", "repeat": 500000}}
JSON
"$OBRIX_MKIMAGE" img.json base.img
size=$(stat -c %s base.img)
lab_up "$n"
limit=$(( SECONDS + 120 ))
now() { date +%s.%N; }

if [ "$mode" = bare ]; then
    for (( k = 1; k <= n; k++ )); do
        : > "disk-$k.img"
        lab_start "c$k" udp-receiver --interface eth0 --nokbd --file "disk-$k.img" \
            2> "client-$k.log"
    done
    start=$(now)
    lab_exec m udp-sender --interface eth0 --file base.img --min-receivers "$n" --nokbd \
        --max-wait 30 2> master.log
    end=$(now)
else
    "$OBRIX" set new Bench --computers "$n" --image base.img > /dev/null
    "$OBRIX" queue add Bench.zqs > /dev/null
    start=$(now)
    lab_start m "$OBRIX_MASTER" -C . --interface eth0 --max-wait 30 2> master.log
    master=${lab_pids[-1]}
    for (( k = 1; k <= n; k++ )); do
        truncate -s $(( size + 4096 )) "disk-$k.img"
        lab_start "c$k" "$OBRIX_CLIENT" --interface eth0 --disk "disk-$k.img" \
            --exit-after-imaging --raw 2> "client-$k.log"
    done
    while kill -0 "$master" 2>/dev/null; do
        [ "$SECONDS" -lt "$limit" ] || { echo "out of time" >&2; exit 1; }
        sleep 0.02
    done
    end=$(now)
    grep -q "done: $n finished, 0 failed" master.log || { tail master.log >&2; exit 1; }
fi
for (( k = 1; k <= n; k++ )); do
    cmp -n "$size" base.img "disk-$k.img" >/dev/null || { echo "disk $k differs" >&2; exit 1; }
done
echo "$end $start" | awk '{printf "%.3f\n", $1 - $2}'
