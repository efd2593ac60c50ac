#!/bin/bash
# Remakes the seeds of the disk fuzz targets (mbr, fat, ntfs, ext) from disks and
# file systems made with Debian's own tools. Each seed keeps only the blocks
# its reader looks at, in the form fuzz/SparseDisk.h reads: a few KB for a
# file system of any size. Needs util-linux, dosfstools, mtools, ntfs-3g,
# e2fsprogs and python3; run from anywhere, writes into fuzz/corpus/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# sparse IMAGE SEED EXTRA [BLOCK-RANGES...]: the image's non-zero blocks
# (within the ranges "first:count" where given) as a seed, the image's size
# in blocks first and EXTRA as the second figure.
sparse() {
    python3 - "$@" <<'PY'
import struct, sys
image, seed, extra = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(image, 'rb').read()
blocks = len(data) // 512
wanted = range(blocks)
if len(sys.argv) > 4:
    wanted = sorted({b for r in sys.argv[4:] for b in range(int(r.split(':')[0]),
                     int(r.split(':')[0]) + int(r.split(':')[1])) if b < blocks})
out = bytearray(struct.pack('<II', blocks, extra))
for b in wanted:
    chunk = data[b * 512:(b + 1) * 512]
    if chunk.count(0) != 512:
        out += struct.pack('<I', b) + chunk
open(seed, 'wb').write(out)
PY
}

# ntfs_ranges IMAGE: the blocks the NTFS reader reads: the boot sector,
# file records 0 to 6 and the $Bitmap's clusters.
ntfs_ranges() {
    python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
bps, spc = struct.unpack_from('<H', d, 11)[0], d[13]
cb, mft = bps * spc, struct.unpack_from('<Q', d, 48)[0]
rec = d[64] * cb if d[64] < 128 else 1 << (256 - d[64])
def runs(r):
    a = struct.unpack_from('<H', r, 20)[0]
    while True:
        t, n = struct.unpack_from('<II', r, a)
        if t == 0x80 and r[a + 9] == 0:
            p, lcn = a + struct.unpack_from('<H', r, a + 32)[0], 0
            while r[p]:
                lb, ob = r[p] & 15, r[p] >> 4
                length = int.from_bytes(r[p + 1:p + 1 + lb], 'little')
                lcn += int.from_bytes(r[p + 1 + lb:p + 1 + lb + ob], 'little', signed=True)
                yield lcn, length
                p += 1 + lb + ob
            return
        a += n
start = mft * cb
ranges = ['0:1', '%d:%d' % (start // 512, 7 * rec // 512)]
ranges += ['%d:%d' % (lcn * cb // 512, n * cb // 512)
           for lcn, n in runs(d[start + 6 * rec:start + 7 * rec])]
print(' '.join(ranges))
PY
}

# fat_ranges IMAGE: the FAT reader's blocks, the system area before the
# first cluster (the files' contents are not read).
fat_ranges() {
    python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(512)
reserved, fats, root = struct.unpack_from('<H', d, 14)[0], d[16], struct.unpack_from('<H', d, 17)[0]
size = struct.unpack_from('<H', d, 22)[0] or struct.unpack_from('<I', d, 36)[0]
print('0:%d' % (reserved + fats * size + (root * 32 + 511) // 512))
PY
}

# MBR: primaries only; and primaries with an extended partition whose
# logical partitions sit close behind one another, so that every extended
# boot record lies in the first blocks.
truncate -s 64M "$work/disk"
printf 'label: dos\nunit: sectors\n\nstart=2048, size=20480, type=c, bootable\nstart=22528, size=40960, type=83\nstart=63488, size=2048, type=82\nstart=65536, size=65536, type=7\n' |
    sfdisk -q --no-reread --no-tell-kernel "$work/disk"
sparse "$work/disk" "$here/mbr/primaries.bin" 0
rm "$work/disk"
truncate -s 64M "$work/disk"
printf 'label: dos\nunit: sectors\n\nstart=2, size=2, type=83\nstart=5, size=100000, type=5\nstart=6, size=2, type=c\nstart=9, size=2, type=7\nstart=12, size=50000, type=83\n' |
    sfdisk -q --no-reread --no-tell-kernel "$work/disk"
sparse "$work/disk" "$here/mbr/extended.bin" 0

# FAT12, FAT16 and FAT32 with a few files and directories; each seed's
# second figure is a partition of another size for the restore's resize.
fat() { # name, size, new size in blocks, mkfs.vfat options...
    local name="$1" size="$2" extra="$3"
    shift 3
    rm -f "$work/fat"
    truncate -s "$size" "$work/fat"
    mkfs.vfat -n SEED "$@" "$work/fat" >/dev/null
    head -c 20000 /dev/zero | tr '\0' a >"$work/file"
    mmd -i "$work/fat" ::/docs ::/docs/deep
    mcopy -i "$work/fat" "$work/file" ::/one.txt
    mcopy -i "$work/fat" "$work/file" ::/docs/two.txt
    mcopy -i "$work/fat" "$here/make-disk-seeds.sh" ::/docs/deep/three.txt
    mdel -i "$work/fat" ::/one.txt
    sparse "$work/fat" "$here/fat/$name.bin" "$extra" "$(fat_ranges "$work/fat")"
}
fat fat12 1440K 2000 -F 12
fat fat16 16M 49152 -F 16 -s 4
fat fat32 40M 100000 -F 32 -s 1

# NTFS at three cluster sizes.
for c in 512 1024 4096; do
    rm -f "$work/ntfs"
    truncate -s 2M "$work/ntfs"
    mkntfs -q -F -Q -c "$c" -s 512 -p 2048 -H 255 -S 63 "$work/ntfs" >/dev/null 2>&1
    # shellcheck disable=SC2046 # the ranges are words of their own
    sparse "$work/ntfs" "$here/ntfs/c$c.bin" 0 $(ntfs_ranges "$work/ntfs")
done

# ext2, ext3 and ext4 with a few files; their non-zero blocks are the
# superblocks, descriptors, bitmaps, used inodes, directories and the files.
mkdir -p "$work/tree/docs/deep"
head -c 3000 /dev/zero | tr '\0' b >"$work/tree/docs/two.txt"
echo three >"$work/tree/docs/deep/three.txt"
ext() { # name, size, mkfs options...
    local name="$1" size="$2"
    shift 2
    rm -f "$work/ext"
    truncate -s "$size" "$work/ext"
    mkfs.ext4 -q -F -d "$work/tree" -E lazy_itable_init=0,root_owner=0:0 "$@" "$work/ext"
    sparse "$work/ext" "$here/ext/$name.bin" 0
}
ext ext2 1M -t ext2 -b 1024 -N 32
ext ext3 4M -t ext3 -b 1024 -N 32
ext ext4 4M -t ext4 -b 4096 -N 64
