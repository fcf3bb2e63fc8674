#!/usr/bin/env bash
# Cross-builds Vellora for 64-bit Windows on Debian 12: vellora.exe, vellora-box.exe and
# the test programs, with the same warnings-as-errors as the Linux build.
#   scripts/windows/build.sh [--no-tests]
# The Windows dependencies come from scripts/windows/deps.sh (see there for
# VELLORA_WINDOWS_QT and VELLORA_WINDOWS_CACHE); the build folder is build-windows/, or
# VELLORA_WINDOWS_BUILD_DIR.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VELLORA_WINDOWS_BUILD_DIR:-$root/build-windows}"
tests=ON
[ "${1:-}" = "--no-tests" ] && tests=OFF

prefix="$("$here/deps.sh" | tail -n 1)"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DVELLORA_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORA_BUILD_TESTS="$tests" \
  -DVELLORA_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=bash;$here/wine-test.sh;$prefix" >/dev/null
cmake --build "$build" -j"${VELLORA_JOBS:-$(nproc)}"
