# A small real disk for the virtual lab tests, and the checks of a clone of
# it. Sourced by the lab tests; runs in their work directory.
#
#   lab_disk_make NOISE_KIB   source.raw: a 40 MiB sparse MBR disk with one
#                             FAT16 partition of 32 MiB at 1 MiB (mkfs.fat),
#                             holding a text file, a subfolder and NOISE_KIB
#                             KiB of random bytes (mcopy)
#   lab_disk_check DISK REF   DISK's partition table is REF's (a restore of
#                             the same image and plan), its file system is
#                             clean (fsck.fat -n) and every file reads back
#                             byte-identical (mtype); says what differs

lab_disk_files=(HELLO.TXT NOISE.BIN DOCS/README.TXT)

lab_disk_make() { # noise_kib
    truncate -s 40M source.raw
    printf 'label: dos\nstart=2048, size=65536, type=6, bootable\n' | sfdisk -q source.raw >/dev/null
    mkfs.fat -F 16 --offset=2048 -h 2048 -n LABDISK source.raw 32768 >/dev/null 2>&1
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
