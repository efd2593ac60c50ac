#!/bin/bash
# The clients' network boot files, made by obrix-netboot from Debian's
# packages and the build tree's obrix-client.
#
#   OBRIX_NETBOOT=... OBRIX_CLIENT=... netboot_test.sh files
#     refused options leave the output as it was; the initramfs holds what
#     the client needs, its programs run with only the libraries it holds,
#     and the settings and public key files are written into it.
#   OBRIX_NETBOOT=... OBRIX_CLIENT=... netboot_test.sh boot
#     virtual PCs boot the kernel and initramfs directly: two with a network
#     and a disk (virtio; e1000e and NVMe from a zstd initramfs) run
#     obrix-client, which announces its DHCP address and its disk, and power
#     off; one without a disk reports that on its console and powers off, as
#     its boot files say.
#   OBRIX_NETBOOT=... OBRIX_CLIENT=... OBRIX_MASTER=... netboot_test.sh pxe
#     (root) a BIOS and a UEFI virtual PC boot from the network in a virtual network of
#     namespaces: the lab's DHCP server gives its address, obrix-master --pxe
#     (its dnsmasq a proxy DHCP and TFTP server) gives iPXE boot.ipxe, the
#     kernel and the initramfs, and obrix-client on each sends its join,
#     from the address the lab's DHCP server gave, to the master's address
#     the boot files name; the master is then killed and its dnsmasq must
#     end with it. OBRIX_PXE_RANGE=1: no DHCP server of the lab's, the
#     master's dnsmasq gives the addresses (--dhcp-range); not in the test
#     run, which it would make a minute longer.
#
# Exits 77 (skipped) where Debian's kernel, busybox-static, cpio or (for the
# boot) QEMU are missing. OBRIX_QEMU_ACCEL=tcg or kvm chooses the emulator.
set -euo pipefail
mode="$1"
netboot="$OBRIX_NETBOOT"
client="$OBRIX_CLIENT"
master="${OBRIX_MASTER:-}"
. "$(dirname "${BASH_SOURCE[0]}")/vm.sh"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
ls /boot/vmlinuz-* >/dev/null 2>&1 && ls /lib/modules/*/modules.dep >/dev/null 2>&1 ||
    skip "Debian's kernel is not installed (linux-image-amd64)"
[ -r "$(ls /boot/vmlinuz-* | head -n 1)" ] || skip "the kernel in /boot cannot be read by this user"
[ -x /bin/busybox ] || skip "busybox is not installed (busybox-static)"
command -v cpio >/dev/null || skip "cpio is not installed"
[ -f /usr/lib/ipxe/undionly.kpxe ] || skip "iPXE's loaders are not installed (ipxe)"

work="$(mktemp -d "${TMPDIR:-/tmp}/obrix-netboot-test.XXXXXX")"
vm_pids=()
namespaces=()
cleanup() {
    local pid ns
    for pid in "${vm_pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    for ns in "${namespaces[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

printf 'obrix-public-key 1\n%s\n' "$(printf '%064x' 0 | tr 0 a)" >"$work/master.pub"
printf 'obrix-public-key 1\n%s\n' "$(printf '%064x' 0 | tr 0 5)" >"$work/console.pub"

# The initramfs's members, and its settings file, of a built DIR.
unpack() {
    local dir="$1"
    rm -rf "$dir/tree"
    mkdir -p "$dir/tree"
    zcat "$dir/initrd.img" >"$dir/initrd.cpio"
    (cd "$dir/tree" && cpio -id --quiet --no-absolute-filenames <"$dir/initrd.cpio")
    cpio -t --quiet <"$dir/initrd.cpio" | LC_ALL=C sort >"$dir/members"
}

files_refused() {
    local out="$work/kept"
    mkdir -p "$out"
    echo old >"$out/vmlinuz"
    printf 'obrix-signing-key 1\n%064d\n' 0 >"$work/private.key"
    printf 'obrix-public-key 1\n%064d\nmore\n' 0 >"$work/long.pub"
    printf 'obrix-public-key 1\n%063d\n' 0 >"$work/short.pub"
    echo "ssh-ed25519 AAAA user@host" >"$work/other.pub"
    mkfifo "$work/fifo.pub"
    # option, value, what the refusal says
    local cases=(
        "--master|198.18.0.256|IPv4"
        "--master|198.18.0.1;reboot|IPv4"
        "--interface|eth0\$(touch $work/ran)|interface name"
        "--interface|../eth0|interface name"
        "--interface|abcdefghijklmnop|interface name"
        "--disk|sda|under /dev"
        "--disk|/dev/../etc/passwd|under /dev"
        "--disk|/dev/sda b|under /dev"
        "--on-failure|shell|--on-failure"
        "--master-key|$work/private.key|is a private key"
        "--console-key|$work/private.key|is a private key"
        "--master-key|$work/long.pub|damaged"
        "--master-key|$work/short.pub|damaged"
        "--master-key|$work/other.pub|not a public key file"
        "--master-key|$work/fifo.pub|not a regular file"
        "--master-key|$work/missing.pub|not a regular file"
        "--kernel-version|0.0-none|no kernel"
        "--module|no_such_module_xyz|no module"
        "--module|a/b|not a module name"
    )
    local entry option value expect msg rc
    for entry in "${cases[@]}"; do
        IFS='|' read -r option value expect <<<"$entry"
        rc=0
        msg="$(timeout 60 "$netboot" build "$out" --client "$client" "$option" "$value" 2>&1)" || rc=$?
        [ "$rc" != 0 ] && [ "$rc" != 124 ] || fail "$option '$value' was taken (status $rc): $msg"
        [[ "$msg" == *"$expect"* ]] || fail "$option '$value': expected \"$expect\" in: $msg"
        [ "$(cat "$out/vmlinuz")" = old ] && [ "$(ls -A "$out")" = vmlinuz ] ||
            fail "$option '$value' changed the output directory: $(ls -A "$out")"
    done
    [ ! -e "$work/ran" ] || fail "an option reached a shell"
    rc=0
    msg="$("$netboot" build "$work/new" --client "$client" --disk /dev/../sda 2>&1)" || rc=$?
    [ "$rc" != 0 ] && [ ! -e "$work/new" ] || fail "a refused build made its directory: $msg"
}

files_built() {
    local out="$work/built" report
    mkdir -p "$out"
    echo old >"$out/vmlinuz"
    report="$("$netboot" build "$out" --client "$client" --master 198.18.0.1 --interface enp1s0 \
        --disk /dev/nvme0n1 --master-key "$work/master.pub" --console-key "$work/console.pub" \
        --on-failure reboot --when-done poweroff --module loop)" || fail "build: $report"
    local name size
    for name in vmlinuz initrd.img undionly.kpxe ipxe.efi boot.ipxe; do
        size="$(stat -c %s "$out/$name")"
        [ "$size" -gt 0 ] || fail "$name is empty"
        grep -Eq "^  $name +$size bytes" <<<"$report" || fail "the report does not give $name's size $size: $report"
    done
    [ "$(ls -A "$out" | wc -l)" = 5 ] || fail "stray files beside the boot files: $(ls -A "$out")"
    cmp -s "$out/undionly.kpxe" /usr/lib/ipxe/undionly.kpxe || fail "undionly.kpxe is not iPXE's"
    grep -q '^kernel vmlinuz initrd=initrd.img ' "$out/boot.ipxe" &&
        grep -q '^initrd initrd.img$' "$out/boot.ipxe" || fail "boot.ipxe: $(cat "$out/boot.ipxe")"

    unpack "$out"
    local kver m
    kver="$(ls "$out/tree/lib/modules")"
    cmp -s "$out/vmlinuz" "/boot/vmlinuz-$kver" || fail "vmlinuz is not the kernel of the modules $kver"
    for m in init usr/bin/obrix-client usr/sbin/udp-receiver bin/busybox bin/sh bin/udhcpc \
        bin/insmod bin/poweroff bin/reboot lib64/ld-linux-x86-64.so.2 etc/obrix/udhcpc.script \
        etc/obrix/netboot.conf etc/obrix/master.pub etc/obrix/console.pub \
        usr/sbin/ntfscp usr/sbin/ntfsls usr/sbin/ntfscat usr/sbin/ntfsinfo usr/sbin/losetup; do
        grep -qx "$m" "$out/members" || fail "the initramfs lacks $m"
    done
    for m in virtio_net virtio_blk virtio_scsi e1000 e1000e igb r8169 ahci nvme loop; do
        grep -Eq "^lib/modules/$kver/kernel/.*/$m\.ko$" "$out/members" || fail "the initramfs lacks module $m"
    done
    # Every module comes after what it depends on (insmod cannot resolve).
    local loaded="" path deps dep
    while read -r path; do
        deps="$(grep -E "^${path#/lib/modules/$kver/}(\.xz|\.zst|\.gz)?:" "/lib/modules/$kver/modules.dep" | cut -d: -f2)"
        for dep in $deps; do
            [[ " $loaded " == *" ${dep%%.ko*}.ko "* ]] || fail "module ${path##*/} is loaded before its dependency $dep"
        done
        loaded="$loaded ${path#/lib/modules/$kver/}"
    done <"$out/tree/etc/obrix/modules"
    # The kernel opens /dev/console for /init: the second archive makes it.
    grep -aq 'dev/console' <(tail -c 1024 "$out/initrd.cpio") || fail "no /dev/console entry"

    # The programs run with nothing but the initramfs's own libraries.
    local t="$out/tree" help
    help="$("$t/lib64/ld-linux-x86-64.so.2" --inhibit-cache \
        --library-path "$t/lib/x86_64-linux-gnu:$t/usr/lib/x86_64-linux-gnu" \
        "$t/usr/bin/obrix-client" --help 2>&1)" || fail "obrix-client in the initramfs: $help"
    [[ "$help" == *--interface* ]] || fail "obrix-client --help: $help"
    "$t/lib64/ld-linux-x86-64.so.2" --inhibit-cache \
        --library-path "$t/lib/x86_64-linux-gnu:$t/usr/lib/x86_64-linux-gnu" \
        "$t/usr/sbin/udp-receiver" --help >/dev/null 2>&1 ||
        [ $? -lt 126 ] || fail "udp-receiver in the initramfs does not start"

    cmp -s "$t/etc/obrix/master.pub" "$work/master.pub" &&
        cmp -s "$t/etc/obrix/console.pub" "$work/console.pub" || fail "the key files are not the given ones"
    local expected
    expected="$(printf '%s\n' master=198.18.0.1 interface=enp1s0 disk=/dev/nvme0n1 \
        master_key=/etc/obrix/master.pub console_key=/etc/obrix/console.pub \
        on_failure=reboot when_done=poweroff)"
    [ "$(grep -v '^#' "$t/etc/obrix/netboot.conf")" = "$expected" ] ||
        fail "netboot.conf: $(cat "$t/etc/obrix/netboot.conf")"
    # /init gives the key files to the client by these option names.
    grep -q -- '--master-key "$master_key"' "$t/init" && grep -q -- '--console-key "$console_key"' "$t/init" ||
        fail "/init does not pass the key files"
    sh -n "$t/init" && sh -n "$t/etc/obrix/udhcpc.script" || fail "/init does not parse"
}

# --- booting virtual PCs ---------------------------------------------------

# KVM where FILES' kernel really runs under it, the emulator otherwise:
# choose_accel FILES.
choose_accel() {
    vm_choose_accel "Linux version" -nic none -kernel "$1/vmlinuz" -initrd "$1/initrd.img" \
        -append "console=ttyS0,115200n8 panic=-1"
    if [ "$accel" = kvm ]; then bound=60; else bound=150; fi
    echo "virtual PCs run under $accel, each bounded to $bound s"
}

# start_vm DIR SECONDS QEMU-OPTIONS...: boots DIR's kernel and initramfs
# with the self-test marker, serial console into DIR/serial.log (vm_start).
start_vm() {
    local dir="$1" secs="$2"
    shift 2
    mkdir -p "$dir"
    vm_start "$dir/serial.log" "$dir/qemu.log" "$secs" qemu-system-x86_64 \
        -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
        -append "console=ttyS0,115200n8 panic=-1 $vm_args" "$@"
}
wait_for_line() {
    local dir="$1" text="$2" secs="$3" end=$((SECONDS + $3))
    while [ "$SECONDS" -lt "$end" ]; do
        grep -aq -- "$text" "$dir/serial.log" && return 0
        sleep 0.5
    done
    return 1
}
vm_fail() {
    local dir="$1"
    shift
    echo "== $dir/serial.log" >&2
    tail -n 40 "$dir/serial.log" >&2
    cat "$dir/qemu.log" >&2
    fail "$*"
}

boot() {
    command -v qemu-system-x86_64 >/dev/null || skip "QEMU is not installed (qemu-system-x86)"
    # A client that finds its network and disk by itself; one that is told
    # its interface and powers off when it cannot work.
    "$netboot" build "$work/plain" --client "$client" --master 198.18.0.1 --no-loaders >/dev/null
    "$netboot" build "$work/nodisk" --client "$client" --interface eth0 --on-failure poweroff \
        --no-loaders >/dev/null
    # A zstd initramfs told its disk; with the key files once obrix-client
    # takes them.
    local keys=()
    if "$client" --help 2>&1 | grep -q -- --console-key; then
        keys=(--master-key "$work/master.pub" --console-key "$work/console.pub")
    fi
    "$netboot" build "$work/nvme" --client "$client" --disk /dev/nvme0n1 --compress zstd \
        "${keys[@]}" --no-loaders >/dev/null
    vm_args=""
    choose_accel "$work/plain"
    truncate -s 16M "$work/disk.raw" "$work/disk2.raw"
    # No way out: the user network without any connection to the outside.
    # Two consoles, as boot.ipxe gives: the serial line shows /init too.
    vm_args="console=tty0 obrix.selftest"
    start_vm "$work/plain" "$bound" -nic user,restrict=on,model=virtio-net-pci \
        -drive "file=$work/disk.raw,if=virtio,format=raw"
    local plain_pid="${vm_pids[-1]}"
    start_vm "$work/nvme" "$bound" -nic user,restrict=on,model=e1000e \
        -drive "file=$work/disk2.raw,if=none,id=disk,format=raw" \
        -device nvme,drive=disk,serial=obrix
    local nvme_pid="${vm_pids[-1]}"
    vm_args=""
    start_vm "$work/nodisk" "$bound" -nic user,restrict=on,model=e1000
    local nodisk_pid="${vm_pids[-1]}"
    local rc=0
    vm_wait "$plain_pid" || rc=$?
    [ "$rc" = 0 ] || vm_fail "$work/plain" "the virtual PC did not power off by itself (status $rc)"
    rc=0
    vm_wait "$nvme_pid" || rc=$?
    [ "$rc" = 0 ] || vm_fail "$work/nvme" "the NVMe virtual PC did not power off by itself (status $rc)"
    rc=0
    vm_wait "$nodisk_pid" || rc=$?
    [ "$rc" = 0 ] || vm_fail "$work/nodisk" "the virtual PC without a disk did not power off (status $rc)"
    vm_pids=()

    local log="$work/plain/serial.log"
    grep -aq "obrix-netboot: disk: /dev/vda" "$log" || vm_fail "$work/plain" "the disk was not found"
    grep -aq "starting obrix-client on eth0 for /dev/vda, master 198.18.0.1" "$log" ||
        vm_fail "$work/plain" "obrix-client was not started with the boot files' settings"
    grep -aEq "^imaging: announcing ([0-9a-f]{2}:){5}[0-9a-f]{2} 10\.0\.2\.15/24, disk 16777216 bytes" "$log" ||
        vm_fail "$work/plain" "obrix-client did not announce its DHCP address and disk"
    grep -aq "obrix-netboot: switching the computer off" "$log" || vm_fail "$work/plain" "no power-off"
    ! grep -aq "did not load" "$log" || vm_fail "$work/plain" "a module did not load"

    log="$work/nvme/serial.log"
    grep -aq "starting obrix-client on eth0 for /dev/nvme0n1" "$log" ||
        vm_fail "$work/nvme" "obrix-client was not started on the NVMe disk"
    grep -aEq "^imaging: announcing ([0-9a-f]{2}:){5}[0-9a-f]{2} 10\.0\.2\.15/24, disk 16777216 bytes" "$log" ||
        vm_fail "$work/nvme" "obrix-client did not announce its address and NVMe disk${keys:+ (with the key files)}"

    log="$work/nodisk/serial.log"
    grep -aq "obrix-netboot: network: eth0 is 10.0.2.15/24" "$log" ||
        vm_fail "$work/nodisk" "the e1000 interface got no address"
    grep -aq "obrix-netboot: FAILED: no disk: no fixed disk was found" "$log" ||
        vm_fail "$work/nodisk" "the missing disk was not reported"
    ! grep -aq "starting obrix-client" "$log" || vm_fail "$work/nodisk" "obrix-client started without a disk"
    grep -aq "obrix-netboot: switching the computer off" "$log" || vm_fail "$work/nodisk" "no power-off"
    echo "the virtual PCs booted, reported and switched off${keys:+ (key files given)}"
}

# --- booting from the network ---------------------------------------------

# A bridge in a namespace of its own, the lab's DHCP server (198.18.0.1) and
# the boot server (198.18.0.2) each in one; the virtual PCs' tap ports join
# the bridge. Nothing is added to the machine's own namespace.
make_network() {
    local tag="obrix-nb$$" n i=1
    ns_bridge="$tag-br" ns_dhcp="$tag-dhcp" ns_boot="$tag-boot"
    for n in "$ns_bridge" "$ns_dhcp" "$ns_boot"; do
        ip netns add "$n"
        namespaces+=("$n")
        ip -n "$n" link set lo up
    done
    ip -n "$ns_bridge" link add br0 type bridge
    ip -n "$ns_bridge" link set br0 up
    for n in "$ns_dhcp" "$ns_boot"; do
        ip -n "$ns_bridge" link add "port$i" type veth peer name eth0 netns "$n"
        ip -n "$ns_bridge" link set "port$i" master br0 up
        ip -n "$n" addr add "198.18.0.$i/24" dev eth0
        ip -n "$n" link set eth0 up
        i=$((i + 1))
    done
}

start_servers() {
    local range=()
    if [ "${OBRIX_PXE_RANGE:-}" = 1 ]; then
        range=(--dhcp-range 198.18.0.100,198.18.0.150)
    else
        ip netns exec "$ns_dhcp" dnsmasq --conf-file=/dev/null --no-daemon --port=0 \
            --interface=eth0 --bind-interfaces --user=nobody --group=nogroup --log-dhcp \
            --leasefile-ro --dhcp-range=198.18.0.100,198.18.0.150,255.255.255.0,1h \
            >"$work/dhcp.log" 2>&1 &
        vm_pids+=($!)
    fi
    # The boot server: obrix-master --pxe on an empty queue, its dnsmasq a
    # proxy DHCP (or, with the range, the only DHCP server) and TFTP server
    # serving the files of their owner only.
    mkdir -p "$work/data/jobqueue"
    ip netns exec "$ns_boot" "$master" -C "$work/data" --interface eth0 --follow \
        --pxe "$work/tftp" "${range[@]}" >"$work/boot.log" 2>&1 &
    master_pid=$!
    vm_pids+=($!)
    local until=$((SECONDS + 20))
    until grep -q "serving the clients' boot files" "$work/boot.log"; do
        kill -0 "$master_pid" 2>/dev/null && [ "$SECONDS" -lt "$until" ] ||
            fail "obrix-master --pxe did not start: $(cat "$work/boot.log")"
        sleep 0.2
    done
    # Where the boot files say the master is: each join's type and MAC, one a line
    # (the control protocol's header: the MAC at offset 15).
    ip netns exec "$ns_dhcp" python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("198.18.0.1", 34911))
while True:
    data, peer = s.recvfrom(9000)
    if len(data) >= 21 and data[:4] == b"OXCP":
        print(data[5], data[15:21].hex(":"), peer[0], flush=True)
' >"$work/joins.log" 2>&1 &
    vm_pids+=($!)
}

pxe() {
    [ "$(id -u)" = 0 ] && ip netns list >/dev/null 2>&1 ||
        skip "the virtual network needs root and network namespaces (ip netns)"
    command -v qemu-system-x86_64 >/dev/null || skip "QEMU is not installed (qemu-system-x86)"
    command -v dnsmasq >/dev/null || skip "dnsmasq is not installed (dnsmasq-base)"
    [ -x "$master" ] || fail "OBRIX_MASTER names no obrix-master"
    # dnsmasq serves the files as their owner, never as root.
    chmod 0755 "$work"
    "$netboot" build "$work/tftp" --client "$client" --master 198.18.0.1 >/dev/null
    local server_user=dnsmasq
    id -u dnsmasq >/dev/null 2>&1 || server_user=nobody
    chown -R "$server_user:" "$work/tftp"
    vm_args=""
    choose_accel "$work/tftp"
    make_network
    start_servers
    # A BIOS PC, and a UEFI one where OVMF is installed, at once; each with
    # an empty disk, started from the network.
    local pcs=(bios) pc tap=0
    [ ! -f "$vm_ovmf" ] || pcs+=(uefi)
    for pc in "${pcs[@]}"; do
        vm_firmware "$pc"
        ip -n "$ns_bridge" tuntap add dev "tap$tap" mode tap
        ip -n "$ns_bridge" link set "tap$tap" master br0 up
        mkdir -p "$work/$pc"
        truncate -s 16M "$work/$pc/disk.raw"
        vm_start "$work/$pc/serial.log" "$work/$pc/qemu.log" "$bound" \
            ip netns exec "$ns_bridge" qemu-system-x86_64 "${vm_fw[@]}" -boot n \
            -nic "tap,ifname=tap$tap,script=no,downscript=no,model=virtio-net-pci,mac=52:54:00:00:00:1$tap" \
            -drive "file=$work/$pc/disk.raw,if=virtio,format=raw"
        tap=$((tap + 1))
    done
    # The clients wait for a master that is not there: the test ends them.
    # One bound for all, well within the test's time-out.
    local deadline=$((SECONDS + bound))
    tap=0
    for pc in "${pcs[@]}"; do
        wait_for_line "$work/$pc" "imaging: announcing" $((deadline - SECONDS)) || {
            cat "$work/boot.log" >&2
            vm_fail "$work/$pc" "the $pc PC did not boot obrix-client from the network"
        }
        grep -aEq "^imaging: announcing 52:54:00:00:00:1$tap 198\.18\.0\.1[0-9]{2}/24, disk 16777216 bytes" \
            "$work/$pc/serial.log" || vm_fail "$work/$pc" "obrix-client did not announce the lab's address"
        grep -aq "starting obrix-client on eth0 for /dev/vda, master 198.18.0.1" "$work/$pc/serial.log" ||
            vm_fail "$work/$pc" "obrix-client was not started with the boot files' settings"
        # The client sends its join every second until assigned.
        local until=$((SECONDS + 15))
        until grep -Eq "^1 52:54:00:00:00:1$tap 198\.18\.0\.1[0-9]{2}$" "$work/joins.log"; do
            [ "$SECONDS" -lt "$until" ] ||
                vm_fail "$work/$pc" "no join reached the master's address: $(cat "$work/joins.log")"
            sleep 0.5
        done
        tap=$((tap + 1))
    done
    local f
    for f in boot.ipxe vmlinuz initrd.img; do
        [ "$(grep -c "sent $work/tftp/$f to 198.18.0.1" "$work/boot.log")" -ge "${#pcs[@]}" ] ||
            vm_fail "$work/${pcs[0]}" "$f was not fetched from the boot server by every PC"
    done
    # dnsmasq (below the child that watches over it) dies with a master that
    # is killed.
    local servers="" child
    for child in $(pgrep -P "$master_pid"); do
        servers="$servers $(pgrep -d ' ' -P "$child" dnsmasq || true)"
    done
    servers="$(echo $servers)"
    [ -n "$servers" ] || fail "obrix-master runs no dnsmasq"
    kill -KILL "$master_pid"
    wait "$master_pid" 2>/dev/null || true
    local until=$((SECONDS + 10))
    while ps -o pid= -p "${servers// /,}" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$until" ] || fail "dnsmasq outlived the master that was killed"
        sleep 0.2
    done
    echo "PCs booted obrix-client from the network: ${pcs[*]}"
    [ "${#pcs[@]}" = 2 ] || echo "no UEFI PC: OVMF is not installed (ovmf)"
}

case "$mode" in
    pxe) pxe ;;
    files)
        files_refused
        files_built
        echo "boot files checked"
        ;;
    boot) boot ;;
    *) fail "unknown mode $mode" ;;
esac
