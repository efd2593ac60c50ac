#!/bin/bash
# The master as a service meets its day in the virtual lab: started with
# --follow on an empty queue; three clients boot, one is killed and started
# again (same MAC, a new port), one is switched off; then two jobs are
# queued one after the other. Every running client is imaged in each job,
# the switched-off one's computer fails with its reason. Then a master
# with a rate limit is killed mid-transfer (its udp-sender goes with it)
# and started again: the job ends failed for its unfinished computers, no
# status file is left, and the next job runs, under the rate limit too.
# While they send, the status is sampled against what each client has
# received (lab_progress.py): no percentage ahead of the clients by more
# than udp-sender's window, 100 % only once every client has the whole
# image, the throughput never above the limit.
#
#   OBRIX=... OBRIX_MASTER=... OBRIX_CLIENT=... lab_service_test.sh
#
# Needs root for the network namespaces; exits 77 (skipped) without.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
    echo "SKIPPED: the virtual lab needs root and network namespaces (ip netns)"
    exit 77
fi
for p in udp-sender udp-receiver python3 sfdisk mkfs.fat mcopy mtype fsck.fat; do
    command -v "$p" >/dev/null || { echo "SKIPPED: $p is not installed"; exit 77; }
done
obrix="$OBRIX"
LAB_LIBRARY=1 . "$top/scripts/lab.sh"
work="$(mktemp -d /tmp/obrix-lab.XXXXXX)"
cleanup() { lab_down; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAILED: $*" >&2; for f in "$work"/*.log; do echo "== $f"; tail -n 30 "$f"; done >&2; exit 1; }
deadline=$(( SECONDS + 240 ))
in_time() { [ "$SECONDS" -lt "$deadline" ] || fail "out of time"; }
until_log() { # file text
    until grep -q "$2" "$1" 2>/dev/null; do in_time; sleep 0.1; done
}
count() { grep -c "$2" "$1" 2>/dev/null || true; }
declare -a client_pid
client() { # k
    truncate -s 64M "disk-$1.img"
    dd if=/dev/zero of="disk-$1.img" bs=1M count=8 conv=notrunc 2>/dev/null
    lab_start "c$1" "$OBRIX_CLIENT" --interface eth0 --disk "disk-$1.img" \
        --master-key master.key.pub --receive-timeout 15 --exit-after-imaging \
        2>> "client-$1.log"
    client_pid[$1]=${lab_pids[-1]}
}
stop_client() { kill -9 "${client_pid[$1]}" 2>/dev/null || true; wait "${client_pid[$1]}" 2>/dev/null || true; }
# Samples the status of the job at POSITION while the master runs (for
# SECONDS, or until it ends) against what the clients have received.
sample() { # position [seconds]
    rm -f sampled
    python3 "$top/tests/lab/lab_progress.py" "$obrix" "$1" base.img 5 sampled \
        "$(lab_ns c1):client-1.log" "$(lab_ns c2):client-2.log" > progress.out 2>&1 &
    local sampler=$!
    if [ -n "${2:-}" ]; then sleep "$2"; else
        while kill -0 "$master" 2>/dev/null; do in_time; sleep 0.2; done
    fi
    touch sampled
    wait "$sampler"
}
check_job() { # position json-file expect-finished
    "$obrix" queue list --json > "$2"
    python3 - "$1" "$2" "$3" <<'PY' || fail "job $1: $(cat "$2")"
import json, sys
pos, path, finished = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
job = json.load(open(path))[pos - 1]
st = [c["status"] for c in job["set"]["lstComputers"]]
assert sum(s["fStatus"] == 6 for s in st) == finished, st
for s in st:
    assert s["fStatus"] in (6, 255), s
PY
}

cd "$work"
export XDG_CONFIG_HOME="$work/cfg"
lab_disk_make 2000
"$obrix" image capture source.raw base.img > capture.out 2>&1 || fail "capture: $(cat capture.out)"
truncate -s 64M ref.raw
"$obrix" set new Lab --computers 3 --image base.img > /dev/null
"$obrix" image restore base.img ref.raw --set Lab.zqs > restore.out 2>&1 || fail "restore"
"$OBRIX_MASTER" --make-key master.key > /dev/null 2>&1 || fail "--make-key"
mkdir -p jobqueue
lab_up 3

# The service on an empty queue; the clients boot.
lab_start m "$OBRIX_MASTER" -C . --interface eth0 --follow --signing-key master.key \
    --wait 6 --client-timeout 2 --max-wait 10 --report-timeout 30 2> master-1.log
master=${lab_pids[-1]}
for k in 1 2 3; do client "$k"; done
until_log client-2.log announcing
sleep 1
stop_client 2 # killed, and started again: same MAC, a new port
client 2
stop_client 3 # switched off
sleep 1
# Two jobs, one after the other.
"$obrix" queue add Lab.zqs > /dev/null
"$obrix" queue add Lab.zqs > /dev/null
until [ "$(count master-1.log 'done:')" -ge 1 ]; do in_time; sleep 0.2; done
grep -q "done: 2 finished, 1 failed" master-1.log || fail "job 1: $(tail -5 master-1.log)"
! grep -q "did not start receiving" master-1.log || fail "a dead port was waited for"
for k in 1 2; do
    why="$(lab_disk_check "disk-$k.img" ref.raw)" || fail "job 1, disk $k: $why"
    wait "${client_pid[$k]}" 2>/dev/null || true
    client "$k" # imaged, it left; booted again for the next job
done
until [ "$(count master-1.log 'done:')" -ge 2 ]; do in_time; sleep 0.2; done
[ "$(count master-1.log 'done: 2 finished, 1 failed')" = 2 ] || fail "job 2: $(tail -5 master-1.log)"
for k in 1 2; do
    why="$(lab_disk_check "disk-$k.img" ref.raw)" || fail "job 2, disk $k: $why"
done
check_job 1 q1.json 2
check_job 2 q2.json 2
grep -q "No client joined before the job started" q2.json || fail "the switched-off computer's reason"
kill "$master"; wait "$master" 2>/dev/null || true

# A master with a rate limit, killed mid-transfer; the next job waits.
"$obrix" queue remove 1 --yes > /dev/null
"$obrix" queue remove 1 --yes > /dev/null
"$obrix" set new Two --computers 2 --image base.img > /dev/null
"$obrix" queue add Two.zqs > /dev/null
"$obrix" queue add Two.zqs > /dev/null
for k in 1 2; do stop_client "$k"; client "$k"; done
lab_start m "$OBRIX_MASTER" -C . --interface eth0 --signing-key master.key --wait 20 \
    --max-bandwidth 5 --max-wait 10 2> master-2.log
master=${lab_pids[-1]}
until_log master-2.log "sending"
sample 1 2.5 || fail "progress under the rate limit, killed run: $(tail -5 progress.out)"
kill -9 "$master"; wait "$master" 2>/dev/null || true
sleep 0.5
for pid in $(ip netns pids "$(lab_ns m)" 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != udp-sender ] || fail "udp-sender outlived its master"
done
ls jobqueue/*.zst > /dev/null 2>&1 || fail "the killed master left no status file to find"
for k in 1 2; do stop_client "$k"; client "$k"; done
lab_start m "$OBRIX_MASTER" -C . --interface eth0 --signing-key master.key --wait 20 \
    --max-bandwidth 5 --max-wait 10 2> master-3.log
master=${lab_pids[-1]}
sample 2 || fail "progress under the rate limit: $(tail -5 progress.out)"
grep -q "left in progress" master-3.log || fail "the dead run's job: $(head -5 master-3.log)"
grep -q "done: 2 finished, 0 failed" master-3.log || fail "the next job: $(tail -5 master-3.log)"
ls jobqueue/*.zst > /dev/null 2>&1 && fail "a status file was left"
"$obrix" queue list --json > q3.json
python3 - <<'PY' || fail "the killed job: $(cat q3.json)"
import json
jobs = json.load(open("q3.json"))
st = [c["status"] for c in jobs[0]["set"]["lstComputers"]]
assert all(s["fStatus"] == 255 and s["szStatus"] == "The master stopped during the transfer"
           for s in st), st
assert all(c["status"]["fStatus"] == 6 for c in jobs[1]["set"]["lstComputers"]), jobs[1]
PY
echo "lab service: clients booted before their jobs imaged, a killed master's job ended, progress within the limit"
