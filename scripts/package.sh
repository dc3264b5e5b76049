#!/usr/bin/env bash
# As root: installs what is missing, builds Release in build-release/ for the prefix /usr with Debian's
# hardening flags, and makes the Debian package build-release/relaymark_<version>_<arch>.deb with cpack;
# lintian then checks it (packaging/lintian-accepted.md lists what it may still say).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# The flags Debian's own package builds use: stack protector, fortified functions, read-only relocations.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYMARK_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build build-release
rm -f build-release/relaymark_*.deb
(cd build-release && cpack)
deb=$(echo build-release/relaymark_*.deb)
# lintian refuses nothing below an error; it prints its warnings and notes for the reader.
lintian --display-info --fail-on error "$deb"
echo "package: $deb"
