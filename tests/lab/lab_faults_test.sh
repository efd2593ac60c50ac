#!/bin/bash
# Faults in the virtual lab: with 1 % packet loss on one client's link
# (nftables), another client killed mid-transfer and a third whose disk is
# too small for the set's plan, the others restore a real captured FAT disk
# and the killed and the small one are failed with their reasons (the small
# one before anything is written); then an abort from the console
# mid-transfer stops every client and nothing reports success.
#
#   OBRIX=... OBRIX_MASTER=... OBRIX_CLIENT=... lab_faults_test.sh
#
# Needs root for the network namespaces; exits 77 (skipped) without.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
LAB_LIBRARY=1 . "$top/scripts/lab.sh"
reason="$(lab_probe)" || { echo "SKIPPED: $reason"; exit 77; }
for p in udp-sender udp-receiver nft sfdisk mkfs.fat mcopy mtype fsck.fat; do
    command -v "$p" >/dev/null || { echo "SKIPPED: $p is not installed"; exit 77; }
done
obrix="$OBRIX"
work="$(mktemp -d /tmp/obrix-lab.XXXXXX)"
cleanup() { lab_down; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAILED: $*" >&2; for f in "$work"/*.log; do echo "== $f"; tail -n 30 "$f"; done >&2; exit 1; }
deadline=$(( SECONDS + 200 ))
in_time() { [ "$SECONDS" -lt "$deadline" ] || fail "out of time"; }
n=4

cd "$work"
export XDG_CONFIG_HOME="$work/cfg"
# A real disk whose files (12 MB of random bytes) make the transfer last a
# few seconds under the rate limit; captured into the image.
lab_disk_make 12000
"$obrix" image capture source.raw base.img > capture.out 2>&1 || fail "capture: $(cat capture.out)"
lab_up "$n"
# 1 % of what reaches client 1 is lost.
lab_exec c1 nft -f - <<'NFT'
table inet loss {
    chain in { type filter hook input priority 0; numgen random mod 100 < 1 drop; }
}
NFT

clients() { # phase [small-client]
    local k
    for (( k = 1; k <= n; k++ )); do
        rm -f "disk-$k.img"
        if [ "$k" = "${2:-0}" ]; then truncate -s 8M "disk-$k.img"; else truncate -s 64M "disk-$k.img"; fi
        lab_start "c$k" "$OBRIX_CLIENT" --interface eth0 --disk "disk-$k.img" \
            --receive-timeout 20 --exit-after-imaging 2> "client-$1-$k.log"
        client_pid[$k]=${lab_pids[-1]}
    done
}
declare -a client_pid
# A rate limit makes the transfer last a few seconds.
master_opts=(-C . --interface eth0 --wait 30 --max-wait 10 --retries-until-drop 8
             --report-timeout 15)

# Phase 1: loss on one link, one client killed mid-transfer, one disk too
# small for the image's 12 MB of files.
"$obrix" set new One --computers "$n" --image base.img > /dev/null
"$obrix" queue add One.zqs > /dev/null
clients 1 2
lab_start m "$OBRIX_MASTER" "${master_opts[@]}" --max-bandwidth 40 2> master-1.log
master=${lab_pids[-1]}
until grep -q "sending" master-1.log; do
    in_time; kill -0 "$master" 2>/dev/null || fail "the master ended early"; sleep 0.1
done
sleep 1
kill -9 "${client_pid[3]}"
while kill -0 "$master" 2>/dev/null; do in_time; sleep 0.2; done
grep -q "done: 2 finished, 2 failed" master-1.log || fail "phase 1: $(tail -3 master-1.log)"
grep -q "refused by the master: Disk too small: [0-9]* MB needed, 8 MB present" client-1-2.log \
    || fail "the small disk's client was not told why"
[ -z "$(lab_disk_partition disk-2.img)" ] || fail "the small disk was written"
# The survivors hold the source's files, sized by the set's plan as the
# command line's restore of the same image and set sizes them.
truncate -s 64M ref.raw
"$obrix" image restore base.img ref.raw --set One.zqs > restore.out 2>&1 \
    || fail "restore: $(cat restore.out)"
for k in 1 4; do
    why="$(lab_disk_check "disk-$k.img" ref.raw)" || fail "disk $k: $why"
done
"$obrix" queue list --json > q1.json
python3 - <<'PY' || fail "phase 1 job file"
import json, re
job = json.load(open("q1.json"))[0]
mac = {e["uid"]: e["nodeAddr"] for e in job["lstEntries"]}
# The refused client never reports for the job.
for e in job["lstEntries"]:
    assert not (e["bMaster"] and e["nodeAddr"] == "02005e100002"), e
for c in job["set"]["lstComputers"]:
    st = c["status"]
    if mac[c["uid"]] == "02005e100003":
        assert st["fStatus"] == 255 and st["szStatus"] == "No report from the client", st
    elif mac[c["uid"]] == "02005e100002":
        assert st["fStatus"] == 255, st
        assert re.fullmatch(r"Disk too small: \d+ MB needed, 8 MB present", st["szStatus"]), st
    else:
        assert st["fStatus"] == 6, st
PY

# Phase 2: an abort from the console mid-transfer.
"$obrix" queue remove 1 --yes > /dev/null
"$obrix" set new Two --computers "$n" --image base.img > /dev/null
"$obrix" queue add Two.zqs > /dev/null
lab_exec c1 nft flush ruleset
clients 2
lab_start m "$OBRIX_MASTER" "${master_opts[@]}" --max-bandwidth 10 2> master-2.log
master=${lab_pids[-1]}
until grep -q "sending" master-2.log; do
    in_time; kill -0 "$master" 2>/dev/null || fail "the master ended early"; sleep 0.1
done
sleep 1
"$obrix" abort 1 --yes > abort.out || fail "abort: $(cat abort.out)"
while kill -0 "$master" 2>/dev/null; do in_time; sleep 0.2; done
grep -q "aborting: Job aborted" master-2.log || fail "phase 2: $(tail -3 master-2.log)"
for (( k = 1; k <= n; k++ )); do
    while kill -0 "${client_pid[$k]}" 2>/dev/null; do in_time; sleep 0.1; done
    grep -q "Aborted by the master" "client-2-$k.log" || fail "client $k was not stopped"
    ! grep -q "restored" "client-2-$k.log" || fail "client $k reported success"
    # No disk passes for a restored one: it has no partition table.
    [ -z "$(lab_disk_partition "disk-$k.img")" ] || fail "disk $k has a partition table"
done
"$obrix" queue list --json > q2.json
python3 - <<'PY' || fail "phase 2 job file"
import json
job = json.load(open("q2.json"))[0]
assert all(e["fStatus"] == 255 for e in job["lstEntries"]), job["lstEntries"]
PY
echo "lab faults: loss and a killed client survived, the abort stopped every client"
