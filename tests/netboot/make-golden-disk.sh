#!/bin/bash
# Golden disks for the lab's virtual PCs: small bootable disk-image files
# made as any user, without loop devices or mounting, from Debian's packages.
#
#   make-golden-disk.sh gpt OUT.raw    a GPT disk for UEFI and BIOS: an EFI
#                                      system partition (FAT) with GRUB as
#                                      EFI/BOOT/BOOTX64.EFI, an ext4 root, and
#                                      GRUB for BIOS in the protective MBR and
#                                      the gap before the first partition
#   make-golden-disk.sh mbr OUT.raw    an MBR disk: SYSLINUX's boot code, a
#                                      FAT boot partition with SYSLINUX, the
#                                      kernel and the initramfs, and an ext4 root
#
# Both load Debian's kernel with a small initramfs that loads the modules for
# a virtio disk and ext4, mounts the root (the disk's second partition) and
# starts its /sbin/init: a busybox userland whose init prints on the serial
# console, one line each,
#
#   golden: hostname NAME             /etc/hostname
#   golden: network LINE; LINE        eth0's stanza of /etc/network/interfaces
#   golden: machine-id ID             /etc/machine-id (made afresh when empty,
#                                     as a system's first start does)
#
# and switches the computer off. The golden system is "golden", DHCP on eth0,
# machine identity 0123456789abcdef0123456789abcdef.
#
# Exits 77 when a tool or package it needs is missing, naming it.
set -euo pipefail
kind="${1:-}"
out="${2:-}"
case "$kind" in gpt | mbr) ;; *)
    echo "usage: $0 gpt|mbr OUT.raw" >&2
    exit 2
    ;;
esac
[ -n "$out" ] || {
    echo "usage: $0 gpt|mbr OUT.raw" >&2
    exit 2
}

missing() {
    echo "SKIPPED: $*"
    exit 77
}
kernel="$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)"
[ -n "$kernel" ] && [ -r "$kernel" ] || missing "Debian's kernel is not installed or not readable (linux-image-amd64)"
kver="${kernel#/boot/vmlinuz-}"
moddir="/lib/modules/$kver"
[ -f "$moddir/modules.dep" ] || missing "the kernel's modules are not installed ($moddir)"
[ -x /bin/busybox ] && /bin/busybox --list | grep -qx switch_root || missing "busybox is not installed (busybox-static)"
for tool in sgdisk:gdisk sfdisk:fdisk mkfs.vfat:dosfstools mmd:mtools mcopy:mtools mkfs.ext4:e2fsprogs cpio:cpio; do
    command -v "${tool%%:*}" >/dev/null || missing "${tool%%:*} is not installed (${tool#*:})"
done
if [ "$kind" = gpt ]; then
    command -v grub-mkimage >/dev/null && [ -d /usr/lib/grub/x86_64-efi ] ||
        missing "GRUB for EFI is not installed (grub-efi-amd64-bin)"
    [ -f /usr/lib/grub/i386-pc/boot.img ] || missing "GRUB for BIOS is not installed (grub-pc-bin)"
else
    command -v syslinux >/dev/null || missing "syslinux is not installed (syslinux)"
    [ -f /usr/lib/SYSLINUX/mbr.bin ] || missing "SYSLINUX's boot code is not installed (syslinux-common)"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/obrix-golden.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

# --- the initramfs: modules for a virtio disk and ext4, then the root -------
# Each module after what it needs (busybox's insmod does not resolve them);
# crc32c_generic rather than the SSE 4.2 one, which an emulated CPU may lack.
make_initramfs() {
    local t="$work/initramfs" m path
    mkdir -p "$t/bin" "$t/lib/modules" "$t/dev" "$t/proc" "$t/sys" "$t/root"
    cp /bin/busybox "$t/bin/busybox"
    ln -s busybox "$t/bin/sh"
    : >"$t/modules"
    for m in virtio_pci virtio_blk crc32c_generic ext4; do
        modprobe -S "$kver" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
    done | grep -v crc32c-intel | awk '!seen[$0]++' | while read -r path; do
        cp "$path" "$t/lib/modules/"
        echo "/lib/modules/${path##*/}" >>"$t/modules"
    done
    cat >"$t/init" <<'EOF'
#!/bin/sh
# Loads the modules for the root disk and starts the root's own init.
export PATH=/bin
busybox mount -t proc proc /proc
busybox mount -t sysfs sysfs /sys
busybox mount -t devtmpfs devtmpfs /dev
for m in $(busybox cat /modules); do busybox insmod "$m" || echo "initramfs: $m did not load"; done
root=/dev/vda2
for a in $(busybox cat /proc/cmdline); do
    case "$a" in root=/dev/*) root="${a#root=}" ;; esac
done
n=0
while [ ! -b "$root" ] && [ $n -lt 100 ]; do busybox sleep 0.1; n=$((n + 1)); done
if busybox mount -t ext4 -o rw "$root" /root; then
    busybox umount /proc /sys /dev
    exec busybox switch_root /root /sbin/init
fi
echo "initramfs: cannot mount $root"
busybox poweroff -f
EOF
    chmod 0755 "$t/init"
    (cd "$t" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -9 >"$work/initrd.img"
}

# --- the root: a busybox userland -------------------------------------------
make_root() {
    local r="$work/root" a
    mkdir -p "$r"/{bin,sbin,usr/bin,usr/sbin,etc/network,proc,sys,dev,tmp,boot,var/lib}
    cp /bin/busybox "$r/bin/busybox"
    # The applets a system's scripts expect, among them ifup, by which a
    # network profile in /etc/network/interfaces is the system's own.
    for a in sh cat echo grep sed mount umount sync sleep hostname poweroff reboot tr head; do
        ln -s busybox "$r/bin/$a"
    done
    ln -s ../bin/busybox "$r/sbin/ifup"
    ln -s ../bin/busybox "$r/sbin/ifdown"
    cat >"$r/etc/os-release" <<'EOF'
PRETTY_NAME="Obrix golden test system"
NAME="Obrix golden"
ID=obrix-golden
EOF
    echo golden >"$r/etc/hostname"
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tgolden\n' >"$r/etc/hosts"
    printf 'auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet dhcp\n' >"$r/etc/network/interfaces"
    echo 0123456789abcdef0123456789abcdef >"$r/etc/machine-id"
    cat >"$r/sbin/init" <<'EOF'
#!/bin/sh
# Says who this computer is on the serial console, then switches it off.
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -o remount,rw /
# An empty identity is made afresh at the first start.
if [ ! -s /etc/machine-id ]; then
    tr -d '-' </proc/sys/kernel/random/uuid >/etc/machine-id
fi
net="$(sed -n '/^iface eth0 /,/^[a-z]/{/^iface eth0 /p;/^[ \t]/p}' /etc/network/interfaces |
    sed 's/^[ \t]*//' | tr '\n' ';' | sed 's/;$//; s/;/; /g')"
echo "golden: hostname $(head -n 1 /etc/hostname)"
echo "golden: network $net"
echo "golden: machine-id $(head -n 1 /etc/machine-id)"
sync
mount -o remount,ro /
poweroff -f
EOF
    chmod 0755 "$r/sbin/init"
    cp "$kernel" "$r/boot/vmlinuz"
    cp "$work/initrd.img" "$r/boot/initrd.img"
}

# --- the disk ----------------------------------------------------------------
# put FILE START_MIB: writes a partition's file system into the disk.
put() { dd if="$1" of="$out" bs=1M seek="$2" conv=notrunc,sparse status=none; }
make_ext4_root() { # size_mib
    mkfs.ext4 -q -F -L obrix-root -d "$work/root" -E root_owner=0:0 "$work/root.img" "${1}M" >/dev/null
}
cmdline="root=/dev/vda2 console=ttyS0,115200n8 panic=-1 quiet"
# put_u64 FILE OFFSET VALUE: a little-endian 64-bit field.
put_u64() {
    local v="$3" i bytes=""
    for i in 0 1 2 3 4 5 6 7; do
        bytes+="$(printf '\\x%02x' $(((v >> (8 * i)) & 255)))"
    done
    printf "$bytes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

make_gpt() {
    # GRUB with its configuration inside: the serial console, the root's
    # kernel and initramfs, no menu.
    cat >"$work/grub.cfg" <<EOF
serial --unit=0 --speed=115200
terminal_input serial
terminal_output serial
search --no-floppy --label obrix-root --set=root
linux /boot/vmlinuz $cmdline
initrd /boot/initrd.img
boot
EOF
    grub-mkimage -O x86_64-efi -p /EFI/BOOT -c "$work/grub.cfg" -o "$work/BOOTX64.EFI" \
        part_gpt fat ext2 search search_label linux serial terminal boot echo
    grub-mkimage -O i386-pc -p /boot/grub -c "$work/grub.cfg" -o "$work/core.img" \
        biosdisk part_gpt ext2 search search_label linux serial terminal boot echo
    mkfs.vfat -C -n OBRIX-ESP "$work/esp.img" $((8 * 1024)) >/dev/null
    mmd -i "$work/esp.img" ::/EFI ::/EFI/BOOT
    mcopy -i "$work/esp.img" "$work/BOOTX64.EFI" ::/EFI/BOOT/BOOTX64.EFI
    make_ext4_root 40
    rm -f "$out"
    truncate -s 52M "$out"
    sgdisk -n 1:2048:+8M -t 1:ef00 -c 1:EFI -n 2:18432:+40M -t 2:8300 -c 2:root "$out" >/dev/null
    put "$work/esp.img" 1
    put "$work/root.img" 9
    # GRUB for BIOS as its installer puts it on a disk: its boot sector in
    # the MBR's code area, naming the sector where its core image starts
    # (here 40, behind the partition entries); the core's first sector lists
    # the rest (from the next sector on; its length grub-mkimage set).
    local core_at=40
    [ "$(stat -c %s "$work/core.img")" -le $(((2048 - core_at) * 512)) ] ||
        { echo "GRUB's core image does not fit before the first partition" >&2; exit 1; }
    put_u64 "$work/core.img" 500 $((core_at + 1))
    dd if="$work/core.img" of="$out" bs=512 seek=$core_at conv=notrunc status=none
    dd if=/usr/lib/grub/i386-pc/boot.img of="$work/boot.img" bs=440 count=1 status=none
    put_u64 "$work/boot.img" $((0x5c)) $core_at
    dd if="$work/boot.img" of="$out" bs=440 count=1 conv=notrunc status=none
}

make_mbr() {
    # SYSLINUX on a FAT boot partition, the kernel and initramfs beside it.
    mkfs.vfat -F 16 -C -n OBRIX-BOOT "$work/boot.img" $((24 * 1024)) >/dev/null
    cat >"$work/syslinux.cfg" <<EOF
SERIAL 0 115200
CONSOLE 0
PROMPT 0
TIMEOUT 0
DEFAULT golden
LABEL golden
    KERNEL vmlinuz
    INITRD initrd.img
    APPEND $cmdline
EOF
    mcopy -i "$work/boot.img" "$kernel" ::/vmlinuz
    mcopy -i "$work/boot.img" "$work/initrd.img" ::/initrd.img
    mcopy -i "$work/boot.img" "$work/syslinux.cfg" ::/syslinux.cfg
    rm -f "$work/root/boot/vmlinuz" "$work/root/boot/initrd.img"
    make_ext4_root 32
    rm -f "$out"
    truncate -s 58M "$out"
    printf 'label: dos\nstart=2048, size=%d, type=6, bootable\nstart=%d, size=%d, type=83\n' \
        $((24 * 2048)) $((25 * 2048)) $((32 * 2048)) | sfdisk -q "$out" >/dev/null
    syslinux --install "$work/boot.img"
    put "$work/boot.img" 1
    put "$work/root.img" 25
    dd if=/usr/lib/SYSLINUX/mbr.bin of="$out" bs=440 count=1 conv=notrunc status=none
}

make_initramfs
make_root
"make_$kind"
echo "$out: $kind golden disk, kernel $kver"
