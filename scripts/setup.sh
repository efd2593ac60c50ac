#!/usr/bin/env bash
# Installs every Debian package the project needs, skipping what is present.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev zlib1g-dev libsodium-dev
    libcli11-dev nlohmann-json3-dev libfmt-dev
    clang-14 libclang-rt-14-dev
    fonts-dejavu-core
    # building and checking the Debian package (scripts/package.sh, check-package.sh)
    debhelper lintian desktop-file-utils libxml2-utils dpkg-dev file shared-mime-info bash-completion man-db
    debootstrap  # each package installed alone into a clean root (scripts/package.sh)
    xvfb openbox xauth x11-utils  # the placement check under an X server with a window manager
    libfdisk-dev libblkid-dev libext2fs-dev dosfstools mtools fdisk gdisk ntfs-3g e2fsprogs partclone gzip libzstd-dev zstd # disk capture and restore, their tests and benchmark
    syslinux syslinux-common grub-efi-amd64-bin  # re-installing syslinux on a resized FAT; the boot tests' BIOS and UEFI loaders
    # the multicast transfer of obrix-master and obrix-client; ip netns and nft for the virtual lab
    udpcast iproute2 nftables
    # personalising restored systems: ext4 in place, answer files, and the NTFS test fixtures
    libext2fs-dev e2fsprogs libxml2-dev ntfs-3g-dev
    linux-image-amd64 busybox-static cpio ipxe qemu-system-x86 ipxe-qemu ovmf dnsmasq-base  # the clients' network boot files (obrix-netboot) and the virtual PCs that boot them
    grub-pc-bin python3  # with the loaders above, the lab's golden disks (tests/netboot/make-golden-disk.sh): boot loaders written into disk-image files, none installed on this machine; the virtual PCs' wake watchers
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

# Root installs them; anyone else through sudo, which asks for the password
# on the terminal where it has to.
SUDO=
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1 || { ! sudo -n true 2>/dev/null && ! [ -t 0 ]; }; then
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Install them as root with:" >&2
        echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        echo "or run this script from a terminal as a user who may use sudo." >&2
        exit 1
    fi
    SUDO=sudo
    if ! sudo -n true 2>/dev/null; then
        echo "-- installing the missing Debian packages needs root: sudo asks for your password"
        sudo -v
    fi
fi

log="${OBRIX_SETUP_LOG:-$(cd "$(dirname "$0")/.." && pwd)/build/setup.log}"
mkdir -p "$(dirname "$log")"
echo "-- installing ${#missing[@]} missing Debian package(s) with apt-get (log: $log)"
# sudo passes no environment on; env does.
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
if ! { apt_get update -q && apt_get install -y -q --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "Installing the packages failed; the full log is $log" >&2
    exit 1
fi
