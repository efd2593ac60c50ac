#!/usr/bin/env bash
# Builds the Debian package obrix-console_VERSION_ARCH.deb into build/package/
# with Debian's compiler and hardening flags, and checks it
# (scripts/check-package.sh). Install it with
#   sudo apt install ./build/package/obrix-console_VERSION_ARCH.deb
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$top/scripts/setup.sh"
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# The build type None leaves the flags to dpkg-buildflags, as Debian builds do.
configure_and_build package -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DOBRIX_BUILD_TESTS=OFF -DOBRIX_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cxxflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags"
"$top/scripts/check-package.sh" "$top/build/package"
(cd "$top/build/package" && cpack --config CPackConfig.cmake >/dev/null)
ls "$top"/build/package/obrix-console_*.deb
