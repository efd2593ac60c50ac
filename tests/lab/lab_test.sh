#!/bin/bash
# End to end in a virtual lab: the console's command line queues a set of N
# computers on an image captured from a real FAT disk, the real obrix-master
# sends it with udp-sender to N real obrix-client programs, each restoring it
# with the set's plan onto a disk-image file, checked with fsck.fat and file
# by file; then a reboot and an authenticated execute reach exactly the chosen
# clients while a forged and a replayed one are refused.
#
#   OBRIX=... OBRIX_CONSOLE=... ZQHELPER=... OBRIX_MASTER=... OBRIX_CLIENT=... lab_test.sh N
#
# Needs root for the network namespaces; exits 77 (skipped) without.
set -euo pipefail
n="$1"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
LAB_LIBRARY=1 . "$top/scripts/lab.sh"
reason="$(lab_probe)" || { echo "SKIPPED: $reason"; exit 77; }
for p in udp-sender udp-receiver python3 sfdisk mkfs.fat mcopy mtype fsck.fat; do
    command -v "$p" >/dev/null || { echo "SKIPPED: $p is not installed"; exit 77; }
done
obrix="$OBRIX"
work="$(mktemp -d /tmp/obrix-lab.XXXXXX)"
cleanup() { lab_down; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAILED: $*" >&2; for f in "$work"/*.log; do echo "== $f"; tail -n 30 "$f"; done >&2; exit 1; }
# Everything below is bounded: a step that does not end in time fails.
deadline=$(( SECONDS + 240 ))
in_time() { [ "$SECONDS" -lt "$deadline" ] || fail "out of time"; }

cd "$work"
mkdir -p cfg/Zentavi
export XDG_CONFIG_HOME="$work/cfg"
# A real disk: MBR, one FAT16 partition with files; captured into the image.
lab_disk_make 3000
"$obrix" image capture source.raw base.img --description "Lab disk" > capture.out 2>&1 \
    || fail "capture: $(cat capture.out)"
"$obrix" set new Lab --computers "$n" --image base.img > set.out
"$obrix" queue add Lab.zqs
# A private installation (obrix, its console and helper, laid out as
# installed), whose console gets a remote-control password; and the clients' key.
mkdir -p inst/bin inst/libexec/obrix
cp "$obrix" inst/bin/obrix
cp "$OBRIX_CONSOLE" inst/bin/obrix-console
cp "$ZQHELPER" inst/libexec/obrix/zqhelper
iobrix="$work/inst/bin/obrix"
printf '\nsecret\nsecret\n' | "$iobrix" password change --password-stdin --yes \
    > password.out 2>&1 || fail "password change: $(cat password.out)"
"$iobrix" password public-key --output console.pub > /dev/null || fail "password public-key"
# The master signs what it sends; the clients hold only its public key.
"$OBRIX_MASTER" --make-key master.key > /dev/null 2>&1 || fail "obrix-master --make-key"

lab_up "$n"
# The clients' disks are larger than the source, so the set's plan (the
# partition takes a share of the drive) grows the partition; the reference is
# the command line's restore of the same image with the same set.
truncate -s 64M ref.raw
"$obrix" image restore base.img ref.raw --set Lab.zqs > restore.out 2>&1 \
    || fail "restore: $(cat restore.out)"
[ "$(lab_disk_partition ref.raw)" != "$(lab_disk_partition source.raw)" ] \
    || fail "the set's plan does not resize the partition"
for (( k = 1; k <= n; k++ )); do
    # Sparse, and filled with something else where the partition goes.
    truncate -s 64M "disk-$k.img"
    head -c 8M /dev/zero | tr '\0' 'Z' | dd of="disk-$k.img" conv=notrunc 2>/dev/null
    lab_start "c$k" "$OBRIX_CLIENT" --interface eth0 --disk "disk-$k.img" \
        --console-key console.pub --master-key master.key.pub --reboot-command "touch $work/rebooted-$k" \
        --receive-timeout 30 2> "client-$k.log"
done
lab_start m "$OBRIX_MASTER" -C . --interface eth0 --wait 60 \
    --signing-key master.key --max-wait 20 --report-timeout 60 2> master.log
master=${lab_pids[-1]}
while kill -0 "$master" 2>/dev/null; do in_time; sleep 0.2; done
wait "$master" || fail "obrix-master failed"
grep -q "done: $n finished, 0 failed" master.log || fail "not every computer finished"

# Every disk holds the source's files on a clean file system, sized by the plan.
for (( k = 1; k <= n; k++ )); do
    why="$(lab_disk_check "disk-$k.img" ref.raw)" || fail "disk $k: $why"
done
# The job file says what happened; obrix status shows it.
"$obrix" queue list --json > queue.json
python3 - "$n" <<'PY' || fail "job file"
import json, sys
n = int(sys.argv[1])
job = json.load(open("queue.json"))[0]
entries = job["lstEntries"]
assert len(entries) == n, entries
macs = set()
masters = 0
for e in entries:
    assert e["fStatus"] == 6, e
    assert e["netAddr"] == "198.18.0.255", e
    macs.add(e["nodeAddr"])
    masters += 1 if e["bMaster"] else 0
assert masters == 1, entries
want = {"02005e1000%02x" % k for k in range(1, n + 1)}
assert macs == want, (macs, want)
PY
"$obrix" status > status.out
[ "$(grep -c ' 6  Not personalised: no system found, the disk has no NTFS or ext2/3/4 partition$' status.out)" = "$n" ] || fail "obrix status: $(cat status.out)"
[ "$(grep -c ' master ' status.out)" = 1 ] || fail "obrix status shows no master: $(cat status.out)"
grep -q "READY|COMPLETE" status.out || fail "the job is not complete: $(cat status.out)"
ls jobqueue/*.zst >/dev/null 2>&1 && fail "a master status file was left behind"

# Remote requests from the master's namespace (where the console would run):
# a reboot for computers 1 and 2, an execute for the last one only.
# Which client became which computer: by the recorded MAC.
python3 - > map.txt <<'PY'
import json
job = json.load(open("queue.json"))[0]
by_uid = {c["uid"]: c["szName"] for c in job["set"]["lstComputers"]}
for e in job["lstEntries"]:
    print(int(e["nodeAddr"][-4:], 16), by_uid[e["uid"]])
PY
name_of() { awk -v k="$1" '$1 == k {print $2}' map.txt; }
# A listener in the master's namespace keeps a copy of what goes out, for the replay.
cat > capture.py <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 34910))
s.settimeout(60)
while True:
    d = s.recv(4096)
    if d[0] == 0xF1:
        open(sys.argv[1], "wb").write(d)
        break
PY
lab_start m python3 capture.py "$work/captured.bin" > capture.log 2>&1
sleep 0.3
echo secret | lab_exec m "$iobrix" remote reboot 1 "$(name_of 1)" "$(name_of 2)" \
    --password-stdin > reboot.out 2>&1 || fail "reboot: $(cat reboot.out)"
grep -q "(authenticated)" reboot.out || fail "reboot not authenticated: $(cat reboot.out)"
echo secret | lab_exec m "$iobrix" remote exec 1 "$(name_of "$n")" \
    --command "touch $work/executed-$n" --password-stdin > exec.out 2>&1 \
    || fail "exec: $(cat exec.out)"
until [ -e "executed-$n" ] && [ -e rebooted-1 ] && [ -e rebooted-2 ]; do in_time; sleep 0.1; done
for (( k = 1; k <= n; k++ )); do
    want_reboot=$([ "$k" -le 2 ] && echo 1 || echo 0)
    [ "$([ -e "rebooted-$k" ] && echo 1 || echo 0)" = "$want_reboot" ] || fail "reboot reached client $k wrongly"
    [ "$k" = "$n" ] || [ ! -e "executed-$k" ] || fail "execute reached client $k"
done
# The captured execute sent again, and with another command under the old trailer.
until [ -s captured.bin ]; do in_time; sleep 0.1; done
lab_exec m python3 - "$work" <<'PY'
import socket, sys
work = sys.argv[1]
d = bytearray(open(work + "/captured.bin", "rb").read())
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.sendto(bytes(d), ("198.18.0.255", 34910))
cmd = ("touch " + work + "/forged").encode()
d[603:859] = cmd + bytes(256 - len(cmd))
s.sendto(bytes(d), ("198.18.0.255", 34910))
PY
until grep -q "replayed" "client-$n.log" && grep -q "authentication failed" "client-$n.log"; do
    in_time; sleep 0.1
done
[ ! -e forged ] || fail "the forged request ran"
echo "lab with $n clients: cloned, job file and status right, remote requests checked"
