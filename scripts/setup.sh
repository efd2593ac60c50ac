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
    lintian desktop-file-utils libxml2-utils dpkg-dev file shared-mime-info bash-completion man-db
    xvfb openbox xauth x11-utils  # the placement check under an X server with a window manager
    libfdisk-dev libblkid-dev libext2fs-dev dosfstools mtools fdisk gdisk ntfs-3g e2fsprogs partclone gzip # disk capture and restore, their tests and benchmark
    # the multicast transfer of obrix-master and obrix-client; ip netns and nft for the virtual lab
    udpcast iproute2 nftables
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

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        SUDO=sudo
    else
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Install them as root with:" >&2
        echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
else
    SUDO=
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
