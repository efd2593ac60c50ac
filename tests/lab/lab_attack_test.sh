#!/bin/bash
# Attacks on the control protocol in the virtual lab, from a host of its own
# (198.18.0.99) that hears the clients' broadcast joins:
#   phase 1, the master signs its messages and the clients hold its public
#   key: the attacker replays each client's join from its own address,
#   claims each client's MAC with a join of its own, sends forged "restored"
#   reports, and plays a fake master that answers every join with an unsigned
#   assignment full of escape sequences. Both real clients are imaged, the
#   attacker is assigned nothing and the fake master is not heard.
#   phase 2, no keys at all: the attacker joins as a computer of its own and
#   reports it restored with the token it was given (but not the image's
#   digest); the fake master's texts reach a client's log escaped. The
#   attacker's computer fails, the real client is imaged.
#   phase 3: a job naming an image outside the image directories fails
#   naming the file, and nothing is multicast.
#
#   OBRIX=... OBRIX_MASTER=... OBRIX_CLIENT=... lab_attack_test.sh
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
outside="$(mktemp -d /tmp/obrix-outside.XXXXXX)"
cleanup() { lab_down; rm -rf "$work" "$outside"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAILED: $*" >&2; for f in "$work"/*.log; do echo "== $f"; tail -n 30 "$f"; done >&2; exit 1; }
deadline=$(( SECONDS + 200 ))
in_time() { [ "$SECONDS" -lt "$deadline" ] || fail "out of time"; }
wait_master() { while kill -0 "$1" 2>/dev/null; do in_time; sleep 0.2; done; wait "$1" || fail "obrix-master failed"; }

cd "$work"
export XDG_CONFIG_HOME="$work/cfg"
lab_disk_make 2000
"$obrix" image capture source.raw base.img > capture.out 2>&1 || fail "capture: $(cat capture.out)"
"$OBRIX_MASTER" --make-key master.key > /dev/null 2>&1 || fail "--make-key"
lab_up 2
lab_host x 198.18.0.99 x0 02:00:5e:10:00:63

# The attacker: hears the broadcast joins on the control port and does what
# its mode says; every assignment it gets from the real master is noted.
cat > attacker.py <<'PY'
import os, socket, struct, sys, time
mode, until = sys.argv[1], time.time() + float(sys.argv[2])
master = ("198.18.0.1", 34911)
def header(t, session, mac, flags=0):
    return b"OXCP" + bytes([7, t, flags]) + struct.pack("<Q", session) + mac
def text(s):
    return bytes([len(s)]) + s
evil = b"EVIL\x1b[2J\nimaging: restored 1 bytes"
lst = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
lst.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
lst.bind(("0.0.0.0", 34911))
lst.settimeout(0.1)
own = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
own.settimeout(0.05)
own_mac = bytes.fromhex("02005e100063")
own_nonce = os.urandom(16)
tokens = {}  # MAC -> (session, token) the real master gave us
log = open("attacker.out", "a")
while time.time() < until:
    try:
        d, src = lst.recvfrom(9000)
        if len(d) >= 50 and d[:4] == b"OXCP" and d[5] == 1 and src[0] != "198.18.0.99":
            mac, nonce = d[15:21], d[34:50]
            # The same join again, from here (its address says otherwise).
            own.sendto(d, master)
            # A join of our own for that MAC.
            own.sendto(header(1, 0, mac) + bytes([198, 18, 0, 99, 24]) + struct.pack("<Q", 1 << 30)
                       + os.urandom(16), master)
            # A fake master: an unsigned answer to the client's own join
            # (without keys, to client 2 only, so that client 1 is imaged).
            if mode == "replay" or mac == bytes.fromhex("02005e100002"):
                assign = (header(2, 7, mac) + nonce + os.urandom(16) + b"\0" * 16 + text(evil)
                          + struct.pack("<QHHH", 1000, 9000, 0, 0))
                own.sendto(assign, src)
                own.sendto(header(8, 7, mac) + text(b"stop\x1b]0;owned\x07\n"), src)
            # Forged reports for that MAC, with no token it was given.
            for s in (0, 7):
                own.sendto(header(6, s, mac) + os.urandom(16) + b"\x01" + struct.pack("<Q", 1000)
                           + os.urandom(32) + text(b"Restored") + b"\0\0\0", master)
    except socket.timeout:
        pass
    if mode == "join":
        own.sendto(header(1, 0, own_mac) + bytes([198, 18, 0, 99, 24]) + struct.pack("<Q", 1 << 30)
                   + own_nonce, master)
    # Keep every computer we were given, and report it restored.
    for mac, (session, token) in tokens.items():
        own.sendto(header(10, session, mac) + token, master)
        own.sendto(header(6, session, mac) + token + b"\x01" + struct.pack("<Q", 3000000)
                   + b"\x11" * 32 + text(b"Restored") + b"\0\0\0", master)
    try:
        d, src = own.recvfrom(9000)
        if src[0] == "198.18.0.1" and d[5] == 2:
            tokens[d[15:21]] = (struct.unpack("<Q", d[7:15])[0], d[37:53])
            log.write("assigned %s\n" % d[15:21].hex()); log.flush()
        if src[0] == "198.18.0.1" and d[5] == 7:
            log.write("acknowledged\n"); log.flush()
    except socket.timeout:
        pass
PY

client() { # k phase [options]
    local k="$1" phase="$2"; shift 2
    rm -f "disk-$k.img"; truncate -s 64M "disk-$k.img"
    lab_start "c$k" "$OBRIX_CLIENT" --interface eth0 --disk "disk-$k.img" \
        --receive-timeout 20 --exit-after-imaging "$@" 2> "client-$phase-$k.log"
}

# Phase 1: signed.
"$obrix" set new One --computers 2 --image base.img > /dev/null
"$obrix" queue add One.zqs > /dev/null
: > attacker.out
lab_start x python3 attacker.py replay 40
sleep 0.5
client 1 1 --master-key master.key.pub
client 2 1 --master-key master.key.pub
lab_start m "$OBRIX_MASTER" -C . --interface eth0 --signing-key master.key --wait 30 \
    --max-wait 10 --report-timeout 30 2> master-1.log
wait_master "${lab_pids[-1]}"
grep -q "done: 2 finished, 0 failed" master-1.log || fail "phase 1: $(tail -3 master-1.log)"
! grep -q "acknowledged" attacker.out || fail "a forged report was taken"
# A claim of a client's MAC that came first was found out by its hardware address.
if grep -q "assigned 02005e10000[12]" attacker.out; then
    grep -q "but its address belongs to 02:00:5e:10:00:63" master-1.log || fail "a claimed MAC kept"
fi
! grep -q "EVIL" client-1-1.log client-1-2.log || fail "a client heard the fake master"
truncate -s 64M ref.raw
"$obrix" image restore base.img ref.raw --set One.zqs > restore.out 2>&1 || fail "restore"
for k in 1 2; do
    why="$(lab_disk_check "disk-$k.img" ref.raw)" || fail "disk $k: $why"
done
lab_down
lab_up 2
lab_host x 198.18.0.99 x0 02:00:5e:10:00:63

# Phase 2: no keys. The attacker takes a computer of its own and reports it
# restored; client 2 hears the fake master.
"$obrix" queue remove 1 --yes > /dev/null
"$obrix" set new Two --computers 3 --image base.img > /dev/null
"$obrix" queue add Two.zqs > /dev/null
lab_start x python3 attacker.py join 40
sleep 0.5
client 1 2
client 2 2
lab_start m "$OBRIX_MASTER" -C . --interface eth0 --wait 8 --max-wait 10 --ready-timeout 5 \
    --report-timeout 20 2> master-2.log
wait_master "${lab_pids[-1]}"
grep -q "assigned 02005e100063" attacker.out || fail "the attacker's own join was not taken"
! grep -q "acknowledged" attacker.out || fail "a forged report was taken"
grep -q "restored" master-2.log || fail "no client was imaged: $(tail -5 master-2.log)"
"$obrix" queue list --json > q2.json
python3 - <<'PY' || fail "phase 2 job file"
import json
job = json.load(open("q2.json"))[0]
mac = {e["uid"]: e["nodeAddr"] for e in job["lstEntries"]}
for c in job["set"]["lstComputers"]:
    if mac[c["uid"]] == "02005e100063":
        assert c["status"]["fStatus"] == 255, c["status"]
PY
# Whatever client 2 took from the fake master, its log holds no raw control byte.
! grep -q $'\x1b' client-2-*.log || fail "an escape sequence reached a client's log"
! grep -q "^imaging: restored 1 bytes" client-2-*.log || fail "a forged log line"
if grep -q "EVIL" client-2-2.log; then
    grep -qF 'EVIL\x1B[2J\x0Aimaging: restored 1 bytes' client-2-2.log || fail "not escaped"
fi
lab_down
lab_up 1

# Phase 3: an image outside the image directories.
cp base.img "$outside/base.img"
"$obrix" queue remove 1 --yes > /dev/null
"$obrix" set new Three --computers 1 --image "$outside/base.img" > /dev/null
"$obrix" queue add Three.zqs > /dev/null
client 1 3 --raw
lab_start m "$OBRIX_MASTER" -C . --interface eth0 --wait 5 2> master-3.log
wait_master "${lab_pids[-1]}"
grep -q "Image file $outside/base.img is outside the image directories" master-3.log \
    || fail "phase 3: $(tail -3 master-3.log)"
! grep -q "sending" master-3.log || fail "the outside file was sent"
cmp -s -n 1024 disk-1.img /dev/zero || fail "the client's disk was written"
echo "lab attacks: replayed and forged joins, forged reports and a fake master refused"
