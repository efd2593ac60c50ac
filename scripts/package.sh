#!/usr/bin/env bash
# Builds the Debian packages of the checked-out commit into build/package/:
# obrix-console, obrix-tools, obrix-master, obrix-client and their debugging
# symbols (obrix-*-dbgsym), with dpkg-buildpackage from a clean clone, and
# checks them: lintian (--pedantic, no error or warning), then each package
# installed alone into a clean Debian root (debootstrap, kept in
# build/package/root.tar), run there, checked with dpkg --verify and purged
# without a trace.
#   scripts/package.sh [--reproducible] [--no-root]
#     --reproducible  builds a second time in another place and compares:
#                     every .deb must be the same, byte for byte
#     --no-root       leaves out the installation into a clean root
# Install the packages with, for example,
#   sudo apt install ./build/package/obrix-console_VERSION_ARCH.deb ./build/package/obrix-tools_VERSION_ARCH.deb
set -euo pipefail
source "$(dirname "$0")/common.sh"

reproducible=0
clean_root=1
for arg in "$@"; do
    case "$arg" in
    --reproducible) reproducible=1 ;;
    --no-root) clean_root=0 ;;
    *) echo "usage: scripts/package.sh [--reproducible] [--no-root]" >&2; exit 2 ;;
    esac
done

"$top/scripts/setup.sh"
out="$top/build/package"
mkdir -p "$out"
log="$out/package.log"
: >"$log"
step() { echo "-- $*"; }
fail() { echo "package: $*" >&2; echo "package: the full log is $log" >&2; exit 1; }

if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
    echo "package: uncommitted changes are not in the packages (they are built from HEAD)"
fi

# One build of that commit in a fresh clone at DIR; the packages land beside it.
commit="$(git -C "$top" rev-parse HEAD)"
build_in() { # dir
    rm -rf "$1"
    mkdir -p "$1"
    { git clone --quiet --no-hardlinks --no-checkout "$top" "$1/src" &&
        git -C "$1/src" checkout --quiet "$commit"; } >>"$log" 2>&1 || return 1
    (cd "$1/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
        >>"$log" 2>&1
}

step "build (dpkg-buildpackage)"
build_in "$out/build" || fail "dpkg-buildpackage failed"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mv "$out"/build/*.deb "$out"/build/*.changes "$out"/build/*.buildinfo "$out/"
changes="$(ls "$out"/*.changes)"

step "lintian"
lintian_rc=0
lintian --pedantic -I -E --fail-on error,warning "$changes" >"$out/lintian.log" 2>&1 ||
    lintian_rc=$?
grep -v '^running with root privileges' "$out/lintian.log" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian found errors or warnings"

if [ "$reproducible" = 1 ]; then
    step "reproducible: a second build elsewhere"
    # Another path and another checkout time: neither may show in the packages.
    sleep 1
    build_in "$out/again" || fail "the second dpkg-buildpackage failed"
    for deb in "$out"/*.deb; do
        cmp -s "$deb" "$out/again/$(basename "$deb")" ||
            fail "$(basename "$deb") differs between two builds (diffoscope shows how)"
    done
    rm -rf "$out/again"
    echo "every package is the same in both builds"
fi
rm -rf "$out/build"

# Each package alone in a clean Debian root: apt installs it from its .deb
# with what it depends on from the archive, which proves its dependencies.
mirror="${OBRIX_MIRROR:-http://deb.debian.org/debian}"
base="$out/root.tar"
mounted=()
unmount_all() {
    local m
    for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
    mounted=()
}
trap unmount_all EXIT
make_base() {
    [ -f "$base" ] && return 0
    rm -rf "$out/root.new"
    debootstrap --variant=minbase bookworm "$out/root.new" "$mirror" >>"$log" 2>&1 || return 1
    chroot "$out/root.new" apt-get update -qq >>"$log" 2>&1 || return 1
    tar -C "$out/root.new" -cf "$base" . && rm -rf "$out/root.new"
}
# Runs a command in the clean root.
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive QT_QPA_PLATFORM=offscreen "$@"; }
try_alone() { # package, then the other local packages it needs
    local package="$1" deb names=()
    root="$out/root-$package"
    rm -rf "$root"
    mkdir -p "$root" "$out/apt-cache/partial"
    tar -C "$root" -xf "$base"
    mount --bind /proc "$root/proc" && mounted+=("$root/proc")
    # Every root fetches the same archive packages once.
    mount --bind "$out/apt-cache" "$root/var/cache/apt/archives" &&
        mounted+=("$root/var/cache/apt/archives")
    for name in "$@"; do
        deb="$(ls "$out/${name}_"*.deb)"
        cp "$deb" "$root/tmp/"
        names+=("/tmp/$(basename "$deb")")
    done
    in_root apt-get install -y -q --no-install-recommends "${names[@]}" >>"$log" 2>&1 ||
        { echo "$package does not install"; return 1; }
    check_installed "$package" || return 1
    in_root dpkg --verify "$@" >>"$log" 2>&1 || { echo "dpkg --verify $package"; return 1; }
    in_root apt-get purge -y -q "$@" >>"$log" 2>&1 || { echo "$package does not purge"; return 1; }
    check_purged "$package" || return 1
    unmount_all
    rm -rf "$root"
}
check_installed() { # package
    case "$1" in
    obrix-console)
        in_root obrix-console --version >/dev/null || { echo "obrix-console does not run"; return 1; }
        check_password_survives || return 1 ;;
    obrix-tools)
        in_root obrix --version >/dev/null || { echo "obrix does not run"; return 1; }
        in_root test -x /usr/libexec/obrix/zqhelper || { echo "no helper"; return 1; }
        ! in_root test -e /usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6 ||
            { echo "obrix-tools pulls in Qt's widgets"; return 1; } ;;
    obrix-master)
        in_root obrix-master --help >/dev/null || { echo "obrix-master does not run"; return 1; }
        in_root sh -c 'command -v udp-sender' >/dev/null || { echo "no udp-sender"; return 1; }
        in_root id obrix >/dev/null || { echo "no system user obrix"; return 1; }
        [ "$(in_root stat -c '%U:%G %a' /var/lib/obrix)" = "root:obrix 1770" ] ||
            { echo "/var/lib/obrix is not root:obrix 1770"; return 1; }
        in_root test -L /etc/systemd/system/multi-user.target.wants/obrix-master.service ||
            { echo "the service is not enabled"; return 1; } ;;
    obrix-client)
        in_root obrix-client --help >/dev/null || { echo "obrix-client does not run"; return 1; }
        in_root sh -c 'command -v udp-receiver' >/dev/null || { echo "no udp-receiver"; return 1; } ;;
    esac
}
# A password set on the installed system lives in a file of its own: no
# file of the packages changes (dpkg --verify), and a reinstall keeps the
# password and the key the clients know.
check_password_survives() {
    in_root sh -c 'printf "\nsecret\nsecret\n" | obrix password change --password-stdin --yes' \
        >>"$log" 2>&1 || { echo "obrix password change fails"; return 1; }
    [ "$(in_root stat -c '%U %a' /var/lib/obrix/console-password)" = "root 600" ] ||
        { echo "the password file is not root's alone"; return 1; }
    in_root obrix password public-key --output /tmp/before.pub >>"$log" 2>&1 ||
        { echo "no public key after the password change"; return 1; }
    in_root dpkg --verify obrix-console obrix-tools >>"$log" 2>&1 ||
        { echo "dpkg --verify after a password change"; return 1; }
    in_root sh -c 'apt-get install -y -q --reinstall /tmp/obrix-tools_*.deb /tmp/obrix-console_*.deb' \
        >>"$log" 2>&1 || { echo "the packages do not reinstall"; return 1; }
    in_root obrix password public-key --output /tmp/after.pub >>"$log" 2>&1 &&
        in_root cmp -s /tmp/before.pub /tmp/after.pub ||
        { echo "a reinstall lost the password or the clients' key"; return 1; }
}
check_purged() { # package
    local left
    left="$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'obrix-*' 2>/dev/null |
        grep -v '^[up]n ' || true)"
    [ -z "$left" ] || { echo "still known to dpkg after the purge: $left"; return 1; }
    for path in /etc/default/obrix-master /var/lib/obrix /usr/libexec/obrix \
        /etc/systemd/system/multi-user.target.wants/obrix-master.service \
        /etc/systemd/system/multi-user.target.wants/obrix-netboot.service; do
        ! in_root test -e "$path" -o -L "$path" || { echo "$1 leaves $path"; return 1; }
    done
}

if [ "$clean_root" = 0 ]; then
    echo "-- each package alone in a clean root: skipped (--no-root)"
elif [ "$(id -u)" -ne 0 ]; then
    echo "-- each package alone in a clean root: skipped (needs root for debootstrap and chroot)"
else
    step "a clean Debian root (debootstrap, kept in $base)"
    make_base || fail "debootstrap failed"
    for package in obrix-tools obrix-master obrix-client obrix-console; do
        step "$package alone in a clean root"
        case "$package" in
        obrix-console) try_alone obrix-console obrix-tools ;;
        *) try_alone "$package" ;;
        esac || fail "$package in a clean root"
    done
fi
ls "$out"/*.deb
