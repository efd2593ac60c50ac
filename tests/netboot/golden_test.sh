#!/bin/bash
# Cloning a bootable disk onto virtual PCs, from the golden disk to each PC
# starting its own personalised copy.
#
#   golden_test.sh fixtures
#     the golden disks of make-golden-disk.sh (GPT with GRUB for UEFI and
#     BIOS, MBR with SYSLINUX for BIOS) boot under QEMU, the GPT one under
#     both firmwares, print the golden system's name, network profile and
#     machine identity, and switch off.
#   OBRIX=... OBRIX_MASTER=... OBRIX_NETBOOT=... OBRIX_CLIENT=... golden_test.sh proof
#     (root) the GPT golden disk is captured with obrix image capture, and a
#     set of three computers with their own names and static addresses is
#     queued. Three virtual PCs (two UEFI, one BIOS with iPXE's network boot
#     ROM) with empty disks, each on a tap port in a
#     client namespace of a virtual network, boot from the network (the lab's
#     DHCP server, and obrix-master --pxe as proxy DHCP and TFTP server)
#     and join the job once, so that the master records their MACs; master
#     and PCs are then switched off, and the job's status is cleared. The
#     master started again wakes them: the test starts a PC when its magic
#     packet reaches its namespace.
#     They boot from the network, restore the image, personalise it and
#     switch off. Each then boots from its own disk and prints its own name,
#     its own address and a machine identity of its own, and the job says
#     every computer "Finished".
#
# Exits 77 (skipped) with the reason where a tool, package or root is missing.
# OBRIX_QEMU_ACCEL=tcg or kvm chooses the emulator (default: KVM where a guest
# really runs under it).
set -euo pipefail
mode="${1:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/vm.sh"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
command -v qemu-system-x86_64 >/dev/null || skip "QEMU is not installed (qemu-system-x86)"
[ -f "$vm_ovmf" ] || skip "OVMF is not installed (ovmf)"

work="$(mktemp -d "${TMPDIR:-/tmp}/obrix-golden-test.XXXXXX")"
vm_pids=()
other_pids=()
namespaces=()
cleanup() {
    local pid ns
    {
        for pid in "${vm_pids[@]}" "${other_pids[@]}"; do
            kill -KILL "$pid" 2>/dev/null || true
        done
        for ns in "${namespaces[@]}"; do
            # Whatever still runs inside (udp-sender, dnsmasq) goes with it.
            for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
        done
        wait
    } 2>/dev/null || true
    for ns in "${namespaces[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    if [ -n "${OBRIX_GOLDEN_KEEP:-}" ]; then echo "kept $work"; else rm -rf -- "$work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

golden_id=0123456789abcdef0123456789abcdef

# make_golden KIND OUT: the fixture, or a skip naming what it lacks.
make_golden() {
    local rc=0 msg
    msg="$("$here/make-golden-disk.sh" "$1" "$2" 2>&1)" || rc=$?
    [ "$rc" != 77 ] || skip "${msg#SKIPPED: }"
    [ "$rc" = 0 ] || fail "make-golden-disk.sh $1: $msg"
}

# KVM where a guest of the disk DISK really runs under it, the emulator
# otherwise: choose_accel DISK.
choose_accel() {
    vm_choose_accel "golden:" -nic none -drive "file=$1,if=virtio,format=raw,snapshot=on"
    echo "virtual PCs run under $accel"
}

# start_vm NAME SECONDS COMMAND...: a PC with its serial console in
# $work/NAME.serial (vm_start); its pid in vm_pid.
start_vm() {
    local name="$1" secs="$2"
    shift 2
    vm_start "$work/$name.serial" "$work/$name.qemu" "$secs" "$@"
}
vm_fail() {
    local name="$1"
    shift
    echo "== $name's serial console" >&2
    tail -n 40 "$work/$name.serial" | tr -d '\r' >&2
    cat "$work/$name.qemu" >&2
    fail "$*"
}
# golden_line NAME KEY: what the golden system's init printed for KEY.
golden_line() {
    # The boot loader's screen codes may lead the first line.
    tr -d '\r' <"$work/$1.serial" | sed -n "s/^.*golden: $2 //p" | tail -n 1
}
fixtures() {
    make_golden gpt "$work/gpt.raw"
    make_golden mbr "$work/mbr.raw"
    choose_accel "$work/gpt.raw"
    # The GPT disk under UEFI and under BIOS, the MBR disk under BIOS; each
    # PC on a copy-on-write view of its disk (snapshot), all at once.
    local pc pid
    declare -A pids=()
    for pc in gpt-uefi gpt-bios mbr-bios; do
        vm_firmware "${pc#*-}"
        start_vm "$pc" 150 qemu-system-x86_64 "${vm_fw[@]}" -nic none \
            -drive "file=$work/${pc%-*}.raw,if=virtio,format=raw,snapshot=on"
        pids[$pc]=$vm_pid
    done
    for pc in gpt-uefi gpt-bios mbr-bios; do
        vm_wait "${pids[$pc]}" || vm_fail "$pc" "the golden disk ($pc) did not boot and switch off (status $?)"
        [ "$(golden_line "$pc" hostname)" = golden ] &&
            [ "$(golden_line "$pc" network)" = "iface eth0 inet dhcp" ] &&
            [ "$(golden_line "$pc" machine-id)" = "$golden_id" ] ||
            vm_fail "$pc" "the golden disk ($pc) did not say who it is"
    done
    echo "the golden disks boot: GPT under UEFI and BIOS, MBR under BIOS"
}

# --- the virtual network -------------------------------------------------------
# A bridge in a namespace of its own; the master (198.18.0.1, with the boot
# server) and the lab's DHCP server (198.18.0.2) in one each; each PC K in
# namespace cK: its tap port and the port to the lab's bridge, joined by a
# bridge there, where the test also watches the wire for its magic packet.
# Nothing is added to the machine's own namespace.
pcs=3
pc_mac() { printf '52:54:00:0b:00:%02x' "$1"; }
# The last PC starts from BIOS (SeaBIOS with iPXE's ROM), the others from UEFI.
pc_firmware() { if [ "$1" = $pcs ]; then echo bios; else echo uefi; fi; }
make_network() {
    local tag="obrix-gd$$" n k
    ns_br="$tag-br" ns_m="$tag-m" ns_d="$tag-d"
    for n in "$ns_br" "$ns_m" "$ns_d" $(for k in $(seq 1 $pcs); do echo "$tag-c$k"; done); do
        ip netns add "$n"
        namespaces+=("$n")
        ip -n "$n" link set lo up
    done
    ip -n "$ns_br" link add br0 type bridge
    # No multicast snooping: every port sees the data, as on a plain switch.
    ip -n "$ns_br" link set br0 type bridge mcast_snooping 0 stp_state 0
    ip -n "$ns_br" link set br0 up
    local i=1
    for n in "$ns_m" "$ns_d"; do
        ip -n "$ns_br" link add "port$i" type veth peer name eth0 netns "$n"
        ip -n "$ns_br" link set "port$i" master br0 up
        ip -n "$n" addr add "198.18.0.$i/24" brd + dev eth0
        ip -n "$n" link set eth0 up
        ip -n "$n" route add 224.0.0.0/4 dev eth0
        i=$((i + 1))
    done
    # The master's one network: its default route, which the limited
    # broadcast of its magic packets follows.
    ip -n "$ns_m" route add default dev eth0
    for k in $(seq 1 $pcs); do
        n="$tag-c$k"
        ip -n "$ns_br" link add "pc$k" type veth peer name eth0 netns "$n"
        ip -n "$ns_br" link set "pc$k" master br0 up
        ip -n "$n" link add pc type bridge
        ip -n "$n" link set pc type bridge mcast_snooping 0 stp_state 0
        ip -n "$n" link set eth0 master pc up
        ip -n "$n" tuntap add dev tap0 mode tap
        ip -n "$n" link set tap0 master pc up
        ip -n "$n" link set pc up
    done
}
ns_pc() { echo "obrix-gd$$-c$1"; }

# The lab's own DHCP server; the master serves the boot files beside it.
start_dhcp_server() {
    ip netns exec "$ns_d" dnsmasq --conf-file=/dev/null --no-daemon --port=0 --interface=eth0 \
        --bind-interfaces --user=nobody --group=nogroup --log-dhcp --leasefile-ro \
        --dhcp-range=198.18.0.100,198.18.0.150,255.255.255.0,1h >"$work/dhcp.log" 2>&1 &
    other_pids+=($!)
}

# net_vm K SECONDS: PC K switched on, booting from the network first.
net_vm() {
    local k="$1"
    vm_firmware "$(pc_firmware "$k")"
    start_vm "pc$k" "$2" ip netns exec "$(ns_pc "$k")" qemu-system-x86_64 "${vm_fw[@]}" -boot n \
        -nic "tap,ifname=tap0,script=no,downscript=no,model=virtio-net-pci,mac=$(pc_mac "$k")" \
        -drive "file=$work/disk$k.raw,if=virtio,format=raw"
    pc_pid[$k]=$vm_pid
}

# A PC's network card, switched off, waiting for its magic packet: six bytes
# FF and its MAC sixteen times in one frame, whatever carries it.
watch_for_wake() { # k
    local mac
    mac="$(pc_mac "$1" | tr -d :)"
    ip netns exec "$(ns_pc "$1")" python3 -c '
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind(("eth0", 0))
magic = b"\xff" * 6 + bytes.fromhex(sys.argv[1]) * 16
print("watching", flush=True)
while True:
    frame = s.recv(65536)
    if magic in frame:
        print("woken", flush=True)
        break
' "$mac" >"$work/wake$1.log" 2>&1 &
    other_pids+=($!)
}

# The master, also the boot server (proxy DHCP and TFTP): the PCs are
# switched on only once it serves their boot files.
start_master() { # log
    ip netns exec "$ns_m" "$master" -C "$data" --interface eth0 --signing-key "$work/master.key" \
        --pxe "$work/tftp" --after exit --wait 300 >"$work/$1" 2>&1 &
    master_pid=$!
    other_pids+=($!)
    local until=$((SECONDS + 20))
    until grep -q "serving the clients' boot files" "$work/$1"; do
        kill -0 "$master_pid" 2>/dev/null && [ "$SECONDS" -lt "$until" ] ||
            fail "obrix-master --pxe did not start: $(cat "$work/$1")"
        sleep 0.2
    done
}
stop_master() {
    local pid
    kill -KILL "$master_pid" 2>/dev/null || true
    wait "$master_pid" 2>/dev/null || true
    # What it ran (udp-sender, dnsmasq) goes with it.
    for pid in $(ip netns pids "$ns_m" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}

# The job's computers, one a line: name, status code, status text, recorded
# MAC (lower-case hex); then the job's flags.
job_computers() {
    "$obrix" -C "$data" status --json | python3 -c '
import json, sys
for job in json.load(sys.stdin):
    for c in job["computers"]:
        print(c["szName"], c["status"]["fStatus"], c["status"]["szStatus"],
              c["entry"]["nodeAddr"].lower(), sep="|")
    print("job", job["flags"], sep="|")
'
}

proof() {
    [ "$(id -u)" = 0 ] && ip netns list >/dev/null 2>&1 ||
        skip "the virtual network needs root and network namespaces (ip netns)"
    command -v dnsmasq >/dev/null || skip "dnsmasq is not installed (dnsmasq-base)"
    command -v udp-sender >/dev/null || skip "udpcast is not installed (udpcast)"
    command -v python3 >/dev/null || skip "python3 is not installed"
    [ -f /usr/lib/ipxe/ipxe.efi ] || skip "iPXE's loaders are not installed (ipxe)"
    obrix="$OBRIX" master="$OBRIX_MASTER"
    local begin=$SECONDS
    chmod 0755 "$work"
    data="$work/data"
    mkdir -p "$data/jobqueue"
    make_golden gpt "$work/golden.raw"
    choose_accel "$work/golden.raw"
    "$obrix" image capture "$work/golden.raw" "$data/golden.img" --description "Golden disk" \
        >/dev/null 2>"$work/capture.log" || fail "capture: $(cat "$work/capture.log")"
    "$master" --make-key "$work/master.key" >/dev/null 2>&1
    "$OBRIX_NETBOOT" build "$work/tftp" --client "$OBRIX_CLIENT" --master 198.18.0.1 \
        --disk /dev/vda --master-key "$work/master.key.pub" --on-failure poweroff \
        --when-done poweroff >"$work/netboot.log" 2>&1 || fail "obrix-netboot: $(cat "$work/netboot.log")"
    # dnsmasq serves the files as their owner, never as root.
    local server_user=dnsmasq
    id -u dnsmasq >/dev/null 2>&1 || server_user=nobody
    chown -R "$server_user:" "$work/tftp"

    # Three computers, each with its own name, host name and static address.
    local set="$data/Proof.zqs" k
    "$obrix" -C "$data" set new Proof --computers $pcs --image "$data/golden.img" >/dev/null
    "$obrix" -C "$data" set edit "$set" fTcpIp=2 ipFrom=198.18.0.21 ipTo=198.18.0.23 \
        ipNetmask=255.255.255.0 ipGateway=198.18.0.1 >/dev/null
    local uids
    mapfile -t uids < <("$obrix" -C "$data" set show "$set" --json |
        python3 -c 'import json,sys; [print(c["uid"]) for c in json.load(sys.stdin)["lstComputers"]]')
    [ "${#uids[@]}" = $pcs ] || fail "the set does not hold $pcs computers: ${uids[*]}"
    for k in $(seq 1 $pcs); do
        "$obrix" -C "$data" set computer "$set" "${uids[$((k - 1))]}" szName="PROOF-PC$k" \
            szHostName="proof-pc$k" netAddr="198.18.0.2$k" >/dev/null
    done
    "$obrix" -C "$data" queue add "$set" >/dev/null

    make_network
    start_dhcp_server
    declare -gA pc_pid=()
    for k in $(seq 1 $pcs); do truncate -s 52M "$work/disk$k.raw"; done
    local boot_bound=240

    # Switched on once by hand: the master learns the PCs' addresses from
    # their joins. Then the power goes: master and PCs stop where they are.
    start_master master1.log
    for k in $(seq 1 $pcs); do net_vm "$k" "$boot_bound"; done
    local until=$((SECONDS + boot_bound)) joined=0 table
    while [ "$joined" -lt $pcs ]; do
        [ "$SECONDS" -lt "$until" ] || {
            cat "$work/master1.log" >&2
            vm_fail pc1 "the PCs did not all join the job: $(job_computers)"
        }
        joined=0 table="$(job_computers)"
        for k in $(seq 1 $pcs); do
            ! grep -q "|$(pc_mac "$k" | tr -d :)\$" <<<"$table" || joined=$((joined + 1))
        done
        sleep 1
    done
    stop_master
    for k in $(seq 1 $pcs); do
        kill -KILL "${pc_pid[$k]}" 2>/dev/null || true
        wait "${pc_pid[$k]}" 2>/dev/null || true
    done
    echo "$(($SECONDS - begin)) s: the PCs joined once and were switched off"
    # The administrator starts the job again; the computers keep their MACs.
    "$obrix" -C "$data" queue clear-status 1 >/dev/null

    # The master wakes them.
    for k in $(seq 1 $pcs); do
        watch_for_wake "$k"
        truncate -s 0 "$work/disk$k.raw"
        truncate -s 52M "$work/disk$k.raw"
    done
    until=$((SECONDS + 20))
    for k in $(seq 1 $pcs); do
        until grep -q watching "$work/wake$k.log"; do
            [ "$SECONDS" -lt "$until" ] || fail "PC $k's wake watcher did not start: $(cat "$work/wake$k.log")"
            sleep 0.2
        done
    done
    start_master master2.log
    local started=0 end=$((SECONDS + 60))
    declare -A on=()
    while [ "$started" -lt $pcs ]; do
        for k in $(seq 1 $pcs); do
            if [ -z "${on[$k]:-}" ] && grep -q woken "$work/wake$k.log"; then
                net_vm "$k" "$boot_bound"
                on[$k]=1
                started=$((started + 1))
            fi
        done
        [ "$SECONDS" -lt "$end" ] || {
            cat "$work/master2.log" >&2
            fail "only $started of $pcs PCs were woken by the master"
        }
        sleep 0.2
    done
    grep -q "woke $pcs computer(s)" "$work/master2.log" || fail "the master does not say it woke them: $(cat "$work/master2.log")"
    echo "$(($SECONDS - begin)) s: the master woke the $pcs PCs"
    for k in $(seq 1 $pcs); do
        vm_wait "${pc_pid[$k]}" || {
            cat "$work/master2.log" >&2
            vm_fail "pc$k" "PC $k ($(pc_firmware "$k")) did not restore its disk and switch off (status $?)"
        }
    done
    echo "$(($SECONDS - begin)) s: the PCs restored the image and switched off"
    # Every computer Finished (6), the job complete; which computer each PC
    # became, by the MAC the job recorded for it.
    local name
    table="$(job_computers)"
    grep -q "^job|.*COMPLETE" <<<"$table" || fail "the job is not complete: $table"
    declare -A pc_name=()
    for k in $(seq 1 $pcs); do
        name="$(grep "|$(pc_mac "$k" | tr -d :)\$" <<<"$table" | cut -d'|' -f1)"
        [[ "$name" =~ ^PROOF-PC[1-3]$ ]] || fail "no computer of the job has PC $k's MAC: $table"
        grep -q "^$name|6|Personalised" <<<"$table" || {
            cat "$work/master2.log" >&2
            fail "$name is not Finished and personalised: $table"
        }
        pc_name[$k]="${name#PROOF-PC}"
    done
    [ "$(printf '%s\n' "${pc_name[@]}" | sort -u | wc -l)" = $pcs ] || fail "two PCs became one computer: $table"

    # Each PC starts its own disk.
    for k in $(seq 1 $pcs); do
        vm_firmware "$(pc_firmware "$k")"
        start_vm "disk$k" 150 qemu-system-x86_64 "${vm_fw[@]}" -nic none \
            -drive "file=$work/disk$k.raw,if=virtio,format=raw"
        pc_pid[$k]=$vm_pid
    done
    local ids="" id n problems=""
    for k in $(seq 1 $pcs); do
        vm_wait "${pc_pid[$k]}" ||
            vm_fail "disk$k" "PC $k's restored disk did not boot ($(pc_firmware "$k")) and switch off (status $?)"
        grep -aq "golden: machine-id" "$work/disk$k.serial" || vm_fail "disk$k" "PC $k's restored system did not start"
        id="$(golden_line "disk$k" machine-id)"
        n="${pc_name[$k]}"
        [ "$(golden_line "disk$k" hostname)" = "proof-pc$n" ] ||
            problems+="PC $k calls itself \"$(golden_line "disk$k" hostname)\", not proof-pc$n; "
        [ "$(golden_line "disk$k" network)" = "iface eth0 inet static; address 198.18.0.2$n/24; gateway 198.18.0.1" ] ||
            problems+="PC $k's network profile: \"$(golden_line "disk$k" network)\"; "
        [[ "$id" =~ ^[0-9a-f]{32}$ ]] && [ "$id" != "$golden_id" ] && [[ " $ids " != *" $id "* ]] ||
            problems+="PC $k's machine identity \"$id\" is the golden disk's or another PC's; "
        ids+=" $id"
    done
    [ -z "$problems" ] || fail "${problems%; }"
    echo "$(($SECONDS - begin)) s: each PC starts as its own computer, with its own address and machine identity"
}

case "$mode" in
    fixtures) fixtures ;;
    proof) proof ;;
    *) fail "unknown mode $mode" ;;
esac
