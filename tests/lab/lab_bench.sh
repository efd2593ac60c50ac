#!/bin/bash
# One timed clone in the virtual lab, for the benchmark:
#   lab_bench.sh pipeline N [MBPS]  the console's queue, obrix-master, N obrix-client
#   lab_bench.sh bare N [MBPS]      udp-sender to N udp-receiver, the same bytes
# With MBPS the data goes at most that fast (obrix-master --max-bandwidth,
# udp-sender --max-bitrate), as on a network whose links are the limit.
# The image is captured from a real FAT disk; the pipeline restores it onto
# each client's disk. Prints the seconds from the start of the sender side to
# its end. The programs come from OBRIX, OBRIX_MASTER and OBRIX_CLIENT.
# Exits 77 without root.
set -euo pipefail
mode="$1"
n="$2"
mbps="${3:-0}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
LAB_LIBRARY=1 . "$top/scripts/lab.sh"
reason="$(lab_probe)" || { echo "$reason" >&2; exit 77; }
# The clients' disks live in memory where it can: a real client writes to a
# disk of its own, not to one that all of them share with the master.
shm=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=/dev/shm
work="$(mktemp -d "$shm/obrix-lab.XXXXXX")"
cleanup() { lab_down; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$work"
export XDG_CONFIG_HOME="$work/cfg"
# A real disk with 64 MB of files that do not compress, captured; the bare
# transfer sends the same image bytes.
lab_disk_make 64000 80
"$OBRIX" image capture source.raw base.img > /dev/null 2>&1
size=$(stat -c %s base.img)
lab_up "$n"
limit=$(( SECONDS + 120 ))
now() { date +%s.%N; }

if [ "$mode" = bare ]; then
    for (( k = 1; k <= n; k++ )); do
        : > "disk-$k.img"
        lab_start "c$k" udp-receiver --interface eth0 --nokbd --rcvbuf 4194304 \
            --file "disk-$k.img" 2> "client-$k.log"
    done
    start=$(now)
    # The udpcast settings obrix-master and obrix-client use, so that the
    # difference is what the pipeline adds.
    lab_exec m udp-sender --interface eth0 --file base.img --min-receivers "$n" --nokbd \
        --rexmit-hello-interval 100 --max-wait 30 \
        $([ "$mbps" = 0 ] || echo "--max-bitrate ${mbps}m") 2> master.log
    end=$(now)
else
    "$OBRIX" set new Bench --computers "$n" --image base.img > /dev/null
    "$OBRIX" queue add Bench.zqs > /dev/null
    start=$(now)
    lab_start m "$OBRIX_MASTER" -C . --interface eth0 --max-wait 30 \
        --max-bandwidth "$mbps" 2> master.log
    master=${lab_pids[-1]}
    for (( k = 1; k <= n; k++ )); do
        truncate -s 128M "disk-$k.img"
        lab_start "c$k" "$OBRIX_CLIENT" --interface eth0 --disk "disk-$k.img" \
            --exit-after-imaging 2> "client-$k.log"
    done
    while kill -0 "$master" 2>/dev/null; do
        [ "$SECONDS" -lt "$limit" ] || { echo "out of time" >&2; exit 1; }
        sleep 0.02
    done
    end=$(now)
    grep -q "done: $n finished, 0 failed" master.log || { tail master.log >&2; exit 1; }
fi
if [ "$mode" = bare ]; then
    for (( k = 1; k <= n; k++ )); do
        cmp -n "$size" base.img "disk-$k.img" >/dev/null || { echo "disk $k differs" >&2; exit 1; }
    done
else
    # Each disk restored as the command line restores the same image and set.
    truncate -s 128M ref.raw
    "$OBRIX" image restore base.img ref.raw --set Bench.zqs > /dev/null 2>&1
    for (( k = 1; k <= n; k++ )); do
        lab_disk_check "disk-$k.img" ref.raw >&2 || exit 1
    done
fi
echo "$end $start" | awk '{printf "%.3f\n", $1 - $2}'
