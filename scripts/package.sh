#!/bin/bash
# Builds the Debian package of QueueServer: configures and builds the plain
# build directory (build, or QS_BUILD_DIR) if needed, then "cpack -G DEB".
# The .deb lands in build/package (or the directory given as $1).
# Installing it creates the service's user and installs the unit, but starts
# and enables nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QS_BUILD_DIR:-build}
out=$(realpath -m "${1:-$build/package}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"
(cd "$build" && cpack -G DEB -B "$out")
ls "$out"/*.deb
