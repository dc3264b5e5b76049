#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts relaymark (with a display) or relaymarkd (without)
# with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build-release
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build-release/src/app/relaymark "$@"
fi
exec build-release/src/app/relaymarkd "$@"
