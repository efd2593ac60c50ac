#!/usr/bin/env bash
# Checks the Debian packages (debian/) made from a build tree (default
# build/release) without compiling anything again: the tree is installed
# into debian/tmp of a scratch copy of debian/ and docs/, and debhelper's
# binary sequence (all of it but the dh_auto_ steps) makes the packages from
# there. They are checked with lintian, unpacked into one temporary root and
# the installed programs run from there, as installed, including a password
# change and a remote command to the stand-in client on loopback; the
# desktop file, the MIME package, the manual pages, the icons and the bash
# completion are validated. Installing each package alone into a clean
# Debian root is left to scripts/package.sh, which builds the released
# packages (it takes several minutes and the network).
#   scripts/check-package.sh [BUILD-DIR]
#
# lintian (--pedantic, with information and experimental tags): errors and
# warnings fail the check. What it reports as information only:
#   hardening-no-bindnow, hardening-no-fortify-functions: the test build uses
#     the project's own flags; the released packages (scripts/package.sh) are
#     built with Debian's hardening flags, where these go away.
#   spelling-error-in-binary (resizeable): the name of a partition field in
#     what "obrix image info" and "obrix set show" print, which scripts read;
#     it keeps that spelling.
#   package-supports-alternative-init-but-no-init.d-script: the master runs
#     as a systemd service only.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build="$(cd "${1:-$top/build/release}" && pwd)"
work="$(mktemp -d)"
client=
cleanup() {
    [ -n "$client" ] && kill "$client" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

echo "-- packages"
src="$work/src"
mkdir -p "$src"
cp -a "$top/debian" "$top/docs" "$src/"
version="$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)"
arch="$(dpkg --print-architecture)"
# debhelper's binary sequence as dh would run it, with the installation of
# the build tree in place of its configure, build, test and install steps.
install_tree() {
    local dest="$src/debian/tmp"
    DESTDIR="$dest" cmake --install "$build" --prefix /usr || return 1
    # A tree configured for another prefix puts the unit under usr/; the
    # packages keep it in /lib/systemd/system, as Debian 12 does.
    if [ -d "$dest/usr/lib/systemd" ]; then
        mkdir -p "$dest/lib" && mv "$dest/usr/lib/systemd" "$dest/lib/" || return 1
        rmdir --ignore-fail-on-non-empty "$dest/usr/lib" || return 1
    fi
}
make_packages() {
    local step
    cd "$src"
    # What dpkg-buildpackage tells debhelper: no root needed (the packages'
    # files belong to root all the same), and the packages' time.
    export DEB_RULES_REQUIRES_ROOT=no
    SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -S Timestamp)"
    export SOURCE_DATE_EPOCH
    while read -r step; do
        case "$step" in
        dh_auto_install) install_tree || return 1 ;;
        dh_auto_* | "debian/rules override_dh_auto_"* | dh_update_autotools_config | dh_autoreconf | \
            create-stamp*) ;;
        # The test build has no debugging information to put in packages.
        dh_strip | "dh_strip "*) $step --no-automatic-dbgsym </dev/null || { echo "$step failed"; return 1; } ;;
        *) $step </dev/null || { echo "$step failed"; return 1; } ;;
        esac
    done < <(dh binary --no-act)
}
(make_packages) >"$work/debhelper.log" 2>&1 || { cat "$work/debhelper.log"; fail "debhelper failed"; }
debs=()
for package in obrix-console obrix-tools obrix-master obrix-client; do
    deb="$work/${package}_${version}_$arch.deb"
    [ -f "$deb" ] || fail "no package $deb"
    debs+=("$deb")
    info="$(dpkg-deb -f "$deb")"
    for field in Package Version Section Maintainer Description Depends; do
        grep -q "^$field: ." <<<"$info" || fail "$package has no $field field"
    done
done
depends() { dpkg-deb -f "$work/${1}_${version}_$arch.deb" Depends; }
grep -q 'libqt6widgets6' <<<"$(depends obrix-console)" || fail "the dependencies were not computed"
grep -q 'obrix-tools (= ' <<<"$(depends obrix-console)" || fail "obrix-console needs obrix-tools"
for package in obrix-tools obrix-master obrix-client; do
    ! grep -q 'libqt6widgets6\|libqt6gui6' <<<"$(depends $package)" ||
        fail "$package depends on Qt's widgets"
done
for package in obrix-master obrix-client; do
    grep -q '\budpcast\b' <<<"$(depends $package)" || fail "$package does not depend on udpcast"
done
grep -q '^-rwsr-xr-x root/root .* \./usr/libexec/obrix/zqhelper$' \
    <<<"$(dpkg-deb -c "$work/obrix-tools_${version}_$arch.deb")" ||
    fail "the password helper is not set-user-ID root"
dpkg-deb -e "$work/obrix-master_${version}_$arch.deb" "$work/master-control"
grep -qx /etc/default/obrix-master "$work/master-control/conffiles" ||
    fail "/etc/default/obrix-master is not a conffile"
grep -q 'deb-systemd-helper purge' "$work/master-control/postrm" ||
    fail "a purge does not remove the service's enable link"

echo "-- lintian"
lintian_rc=0
lintian --pedantic -I -E --fail-on error,warning "$work"/*.deb >"$work/lintian.log" 2>&1 ||
    lintian_rc=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian found errors or warnings"
echo "-- each package alone in a clean root: skipped here (scripts/package.sh does it)"

echo "-- unpacked"
root="$work/root"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
bin="$root/usr/bin"
for program in obrix-console obrix obrix-master obrix-client obrix-master-sim obrix-client-sim \
    obrix-mkimage; do
    [ -x "$bin/$program" ] || fail "$program is not installed in /usr/bin"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "$program has no manual page"
done
[ -x "$root/usr/libexec/obrix/zqhelper" ] || fail "the helper is not in /usr/libexec/obrix"
[ "$("$bin/obrix" --version)" = "obrix $version" ] || fail "obrix --version"
[ "$("$bin/obrix-console" --version)" = "obrix-console $version" ] || fail "obrix-console --version"
"$bin/obrix" --help >"$work/help.txt" || fail "obrix --help"
grep -q '^  remote ' "$work/help.txt" || fail "obrix --help lists no remote command"

# The desktop program's settings of this check only.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
port=$((40000 + $$ % 20000))
mkdir -p "$XDG_CONFIG_HOME/Zentavi"
printf '[Remote]\nPort=%s\n' "$port" >"$XDG_CONFIG_HOME/Zentavi/Obrix Management Console.conf"
data="$work/data"
mkdir -p "$data"
obrix() { "$bin/obrix" -C "$data" "$@"; }
echo '{"disk": {"type": "CONTNR", "sizeMB": 100, "children": [
      {"type": "BOOTRC", "size": 63},
      {"type": "FAT16", "systemId": 6, "start": 63, "sizeMB": 60, "tableSlot": 0},
      {"type": "FREE", "sizeMB": 39}]}}' | "$bin/obrix-mkimage" - "$data/base.img" >/dev/null
obrix set new Lab --computers 1 --image base.img >/dev/null
obrix queue add Lab.zqs >/dev/null
"$bin/obrix-master-sim" -C "$data" --step-ms 1 --steps 1 >/dev/null
node="$(obrix queue list --json | grep -o '"nodeAddr": *"[0-9A-Fa-f]*"' | head -n 1 |
    sed 's/.*"\([0-9A-Fa-f]*\)"$/\1/')"
[ ${#node} -eq 12 ] || fail "the stand-in master recorded no node address"
mac="$(sed 's/../&:/g; s/:$//' <<<"$node")"

# The installed helper, found by obrix from its own place, sets a password
# in the installed console; the remote command then needs it.
printf '\nsecret\nsecret\n' | obrix password change --password-stdin --yes >"$work/change.txt" \
    2>"$work/change.err" || fail "password change: $(cat "$work/change.txt" "$work/change.err")"
[ "$(cat "$work/change.txt")" = "Success." ] || fail "password change printed $(cat "$work/change.txt")"

"$bin/obrix-client-sim" --node "$mac" --port "$port" --count 1 --idle-ms 20000 \
    >"$work/client.out" 2>"$work/client.err" &
client=$!
for _ in $(seq 200); do
    grep -q listening "$work/client.err" && break
    sleep 0.05
done
grep -q listening "$work/client.err" || fail "the stand-in client does not listen"
printf 'secret\n' | obrix remote reboot 1 --password-stdin >/dev/null || fail "remote reboot"
wait "$client" || fail "the stand-in client failed"
client=
[ "$(cat "$work/client.out")" = "reboot" ] || fail "the client received: $(cat "$work/client.out")"

echo "-- the master's services"
for name in obrix-master obrix-netboot; do
    unit="$root/lib/systemd/system/$name.service"
    [ -f "$unit" ] || fail "$name.service is not in /lib/systemd/system"
    if command -v systemd-analyze >/dev/null; then
        # systemd's rating of the sandbox: at most 4.0 ("OK").
        systemd-analyze security --offline=yes --threshold=40 "$unit" >"$work/security.log" 2>&1 ||
            { cat "$work/security.log"; fail "$name.service's exposure is above 4.0"; }
        tail -n 1 "$work/security.log"
    else
        echo "the services' sandbox is not rated here: no systemd-analyze (systemd)"
    fi
done

echo "-- desktop, MIME, manual pages, icons, completion"
desktop-file-validate "$root/usr/share/applications/obrix-console.desktop"
xmllint --noout --relaxng "$top/packaging/mime-package.rng" \
    "$root/usr/share/mime/packages/obrix-console.xml" 2>/dev/null || fail "the MIME package"
mime="$work/mime"
mkdir -p "$mime/packages"
cp "$root/usr/share/mime/packages/obrix-console.xml" "$mime/packages/"
update-mime-database "$mime" >"$work/mime.log" 2>&1 || { cat "$work/mime.log"; fail "update-mime-database"; }
grep -q '^application/x-obrix-set:\*\.zqs$' "$mime/globs" || fail "*.zqs has no MIME type"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
for command in $(sed -n '/^Subcommands:/,/^$/ s/^  \([a-z][^ ]*\).*/\1/p' "$work/help.txt"); do
    zcat "$root/usr/share/man/man1/obrix.1.gz" | grep -q "^\.SS \"obrix $command" ||
        fail "the manual page lists no obrix $command"
done
for png in "$root"/usr/share/icons/hicolor/*x*/*/*.png; do
    size="$(basename "$(dirname "$(dirname "$png")")")"
    file "$png" | grep -q "${size/x/ x }," || fail "$png is not $size"
done
completion="$root/usr/share/bash-completion/completions/obrix"
reply="$(PATH="$bin:$PATH" bash -c 'source /usr/share/bash-completion/bash_completion
    source "$1"; COMP_WORDS=(obrix remote r); COMP_CWORD=2; COMP_LINE="obrix remote r"
    COMP_POINT=${#COMP_LINE}; _obrix; echo "${COMPREPLY[*]}"' bash "$completion")"
[ "$reply" = "reboot" ] || fail "bash completion offered '$reply' for 'obrix remote r'"
echo "packages checked: $(cd "$work" && echo *.deb)"
