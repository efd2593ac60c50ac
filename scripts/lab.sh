#!/bin/bash
# A virtual lab for the master and client programs: network namespaces for
# the master and each client, joined by a bridge that lives in a namespace
# of its own (nothing is added to this machine's own network), addresses from
# 198.18.0.0/15, and a disk-image file per client as its disk.
#
#   scripts/lab.sh [-n CLIENTS] [-C DATADIR] [--bin DIR] [--console-key FILE] [--console]
#                  [--no-job] [-- MASTER OPTIONS...]
#
# starts the real obrix-master (--follow) on DATADIR's queue and CLIENTS
# obrix-client programs (default 2) restoring onto DATADIR/lab/disk-K.img, and
# runs until Ctrl-C. With --console the desktop program runs inside the
# master's namespace, so its reboot and execute requests reach the clients.
# The master signs its messages with DATADIR/lab/master.key (made with
# obrix-master --make-key when missing), and the clients take only what it
# signed; --console-key FILE is the console's public key file, with which the
# clients check the console's remote requests.
# Everything is removed when the script ends, also when it fails.
#
# Unless --no-job is given, the lab has a real clone to show: a small FAT
# disk made with sfdisk, mkfs.fat and mcopy (DATADIR/lab/source.raw), captured
# with obrix image capture into DATADIR/lab/lab.img, a set Lab-CLIENTS of that
# many computers on it, and a job of that set added to the queue.
#
# Sourced (". scripts/lab.sh" with LAB_LIBRARY=1) it only defines lab_up,
# lab_probe, lab_down, lab_exec, lab_start, lab_client_mac and the lab_disk_ helpers for
# the end-to-end tests.
#
# Needs root (ip netns). Master 198.18.0.1, client K 198.18.0.(10+K), /24.

lab_prefix="obx$$"
lab_clients=0
lab_pids=()

lab_client_mac() { printf '02:00:5e:10:%02x:%02x\n' $(( $1 / 256 )) $(( $1 % 256 )); }
lab_ns() { echo "${lab_prefix}-$1"; }
lab_exec() { local ns="$1"; shift; ip netns exec "$(lab_ns "$ns")" "$@"; }
# Starts a program in a namespace in the background; lab_down ends it.
lab_start() { local ns="$1"; shift; ip netns exec "$(lab_ns "$ns")" "$@" & lab_pids+=($!); }

# Whether this machine can run the lab: makes a namespace and enters it
# once, as every host of the lab does. Prints why not and fails where it
# cannot (not root, no ip, or a chroot, where entering a namespace fails to
# remount a / that is no mount point).
lab_probe() {
    local ns out
    if [ "$(id -u)" != 0 ]; then
        echo "the virtual lab needs root (network namespaces)"
        return 1
    fi
    command -v ip >/dev/null || { echo "the virtual lab needs ip (iproute2)"; return 1; }
    ns="$(lab_ns probe)"
    if ! out="$(ip netns add "$ns" 2>&1)"; then
        echo "cannot make a network namespace: $out"
        return 1
    fi
    if ! out="$(ip netns exec "$ns" true 2>&1)"; then
        ip netns del "$ns" 2>/dev/null || true
        echo "cannot enter a network namespace: $out"
        return 1
    fi
    ip netns del "$ns" 2>/dev/null || true
}

# One host of the lab: namespace NAME, address ADDR, port PORT on the bridge.
lab_host() { # name addr port [mac]
    local ns; ns="$(lab_ns "$1")"
    ip netns add "$ns"
    ip -n "$(lab_ns br)" link add "$3" type veth peer name eth0 netns "$ns"
    ip -n "$(lab_ns br)" link set "$3" master br0 up
    [ -n "${4:-}" ] && ip -n "$ns" link set eth0 address "$4"
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
    # udpcast finds its peers by broadcast and sends by multicast.
    ip -n "$ns" addr add "$2/24" brd + dev eth0
    ip -n "$ns" route add 224.0.0.0/4 dev eth0
}

lab_up() { # clients
    lab_clients="$1"
    ip netns add "$(lab_ns br)"
    ip -n "$(lab_ns br)" link set lo up
    ip -n "$(lab_ns br)" link add br0 type bridge
    # No multicast snooping: every port sees the data, as on a plain switch.
    ip -n "$(lab_ns br)" link set br0 type bridge mcast_snooping 0 stp_state 0
    ip -n "$(lab_ns br)" link set br0 up
    lab_host m 198.18.0.1 m0
    local k cpus
    cpus=$(nproc); [ "$cpus" -le 32 ] || cpus=32
    for (( k = 1; k <= lab_clients; k++ )); do
        lab_host "c$k" "198.18.0.$(( 10 + k ))" "c$k" "$(lab_client_mac "$k")"
        # The bridge hands every frame to each client on the sender's CPU;
        # each client takes its share on a CPU of its own, as a real client
        # has, rather than all of them queueing behind the sender.
        lab_exec "c$k" sh -c "echo $(printf '%x' $(( 1 << (k % cpus) ))) \
            > /sys/class/net/eth0/queues/rx-0/rps_cpus" 2>/dev/null || true
    done
}

# Ends what the lab started and removes its namespaces; never fails, so
# that it runs to its end from an exit trap under "set -e".
lab_down() {
    local pid ns
    for pid in "${lab_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${lab_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    lab_pids=()
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^${lab_prefix}-" || true); do
        # Whatever still runs inside goes with its namespace.
        for pid in $(ip netns pids "$ns" 2>/dev/null || true); do
            kill -9 "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
}

# A small real disk, and the checks of a clone of it (run in the current
# directory):
#   lab_disk_make NOISE_KIB [PART_MIB]
#                             source.raw: a sparse MBR disk with one FAT16
#                             partition of PART_MIB (32) MiB at 1 MiB
#                             (mkfs.fat) and 7 MiB free behind it, holding a
#                             text file, a subfolder and NOISE_KIB KiB of
#                             random bytes (mcopy)
#   lab_disk_check DISK REF   DISK's partition table is REF's (a restore of
#                             the same image and plan), its file system is
#                             clean (fsck.fat -n) and every file reads back
#                             byte-identical (mtype); says what differs
lab_disk_files=(HELLO.TXT NOISE.BIN DOCS/README.TXT)

lab_disk_make() { # noise_kib [part_mib]
    local mib="${2:-32}"
    truncate -s "$(( mib + 8 ))M" source.raw
    printf 'label: dos\nstart=2048, size=%d, type=6, bootable\n' $(( mib * 2048 )) \
        | sfdisk -q source.raw >/dev/null
    mkfs.fat -F 16 --offset=2048 -h 2048 -n LABDISK source.raw $(( mib * 1024 )) >/dev/null 2>&1
    printf 'hello from the lab\n' > hello.txt
    head -c $(( $1 * 1024 )) /dev/urandom > noise.bin
    seq 1 20000 > readme.txt
    mmd -i source.raw@@1048576 ::/DOCS
    mcopy -i source.raw@@1048576 hello.txt ::/HELLO.TXT
    mcopy -i source.raw@@1048576 noise.bin ::/NOISE.BIN
    mcopy -i source.raw@@1048576 readme.txt ::/DOCS/README.TXT
}

# The first partition's start and size in sectors, from sfdisk's dump.
lab_disk_partition() { # disk
    sfdisk -d "$1" 2>/dev/null | awk -F'[=,]' '/start=/ {gsub(/ /, ""); print $2, $4; exit}'
}

lab_disk_check() { # disk ref
    local part ref start size f
    part="$(lab_disk_partition "$1")"
    ref="$(lab_disk_partition "$2")"
    [ -n "$part" ] || { echo "$1 has no partition table"; return 1; }
    [ "$part" = "$ref" ] || { echo "$1: partition at $part, planned $ref"; return 1; }
    read -r start size <<< "$part"
    dd if="$1" of="$1.part" bs=512 skip="$start" count="$size" 2>/dev/null
    fsck.fat -n "$1.part" > "$1.fsck" 2>&1 || { echo "$1: fsck.fat: $(tail -3 "$1.fsck")"; return 1; }
    rm -f "$1.part"
    for f in "${lab_disk_files[@]}"; do
        cmp -s <(mtype -i "$1@@$(( start * 512 ))" "::/$f" 2>/dev/null) \
            <(mtype -i "source.raw@@1048576" "::/$f" 2>/dev/null) \
            || { echo "$1: $f differs"; return 1; }
    done
}

if [ "${LAB_LIBRARY:-0}" = 1 ]; then
    return 0 2>/dev/null || exit 0
fi

set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clients=2
data="$top/demo"
bin="$top/build/release"
key=""
console=0
job=1
master_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        -n) clients="$2"; shift 2 ;;
        -C) data="$2"; shift 2 ;;
        --bin) bin="$2"; shift 2 ;;
        --console-key) key="$2"; shift 2 ;;
        --console) console=1; shift ;;
        --no-job) job=0; shift ;;
        --) shift; master_args=("$@"); break ;;
        -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "lab.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if ! reason="$(lab_probe)"; then
    echo "lab.sh: $reason" >&2
    [ "$(id -u)" = 0 ] || echo "lab.sh: try sudo $0" >&2
    exit 1
fi
# A program of the build: under bin/ or in its source folder's place.
program() {
    local p
    for p in "$bin/bin/$1" "$bin/src/$2/$1"; do
        [ -x "$p" ] && { echo "$p"; return; }
    done
    echo "lab.sh: $1 is not built in $bin" >&2
    exit 1
}
master_program="$(program obrix-master master)"
client_program="$(program obrix-client client)"
obrix_program="$(program obrix cli)"
data="$(cd "$data" && pwd)"
[ -d "$data/jobqueue" ] || { echo "lab.sh: $data has no job queue" >&2; exit 1; }

trap 'lab_down' EXIT
trap 'exit 130' INT TERM
lab_up "$clients"
mkdir -p "$data/lab"
if [ "$job" = 1 ]; then
    for p in sfdisk mkfs.fat mcopy; do
        command -v "$p" >/dev/null || { echo "lab.sh: $p is not installed (scripts/setup.sh)" >&2; exit 1; }
    done
    if [ ! -f "$data/lab/lab.img" ]; then
        (cd "$data/lab" && lab_disk_make 4000 \
            && "$obrix_program" image capture source.raw lab.img --description "Virtual lab disk" \
                > /dev/null)
    fi
    set_name="Lab-$clients"
    [ -f "$data/$set_name.zqs" ] || "$obrix_program" -C "$data" set new "$set_name" \
        --computers "$clients" --image "$data/lab/lab.img" > /dev/null
    "$obrix_program" -C "$data" queue add "$data/$set_name.zqs" > /dev/null
    echo "lab: queued a job of $set_name (image $data/lab/lab.img)" >&2
fi
key_args=()
[ -n "$key" ] && key_args=(--console-key "$key")
[ -f "$data/lab/master.key" ] || "$master_program" --make-key "$data/lab/master.key" >/dev/null 2>&1
for (( k = 1; k <= clients; k++ )); do
    disk="$data/lab/disk-$k.img"
    [ -f "$disk" ] || truncate -s 256M "$disk"
    lab_start "c$k" "$client_program" --interface eth0 --disk "$disk" \
        --reboot-command "echo reboot requested" "${key_args[@]}" \
        --master-key "$data/lab/master.key.pub" 2> >(sed -u "s/^/[client $k] /" >&2)
done
lab_start m "$master_program" -C "$data" --interface eth0 --follow \
    --signing-key "$data/lab/master.key" "${master_args[@]}" 2> >(sed -u 's/^/[master] /' >&2)
echo "lab: master 198.18.0.1 and $clients clients are up; Ctrl-C ends the lab" >&2
if [ "$console" = 1 ]; then
    lab_exec m "$(program obrix-console gui)" -C "$data" || true
else
    wait "${lab_pids[-1]}"
fi
