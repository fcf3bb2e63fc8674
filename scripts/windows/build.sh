#!/usr/bin/env bash
# Cross-builds Vellora for 64-bit Windows on Debian 12: vellora.exe, vellora-box.exe and
# the test programs, with the same warnings-as-errors as the Linux build; with --package
# also the installer and the portable ZIP, vellora-<version>-windows-x86_64.{exe,zip} in the
# build folder.
#   scripts/windows/build.sh [--no-tests] [--package]
# The Windows dependencies come from scripts/windows/deps.sh (see there for
# VELLORA_WINDOWS_QT and VELLORA_WINDOWS_CACHE); the build folder is build-windows/, or
# VELLORA_WINDOWS_BUILD_DIR.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VELLORA_WINDOWS_BUILD_DIR:-$root/build-windows}"
tests=ON
package=""
for arg in "$@"; do
  case "$arg" in
    --no-tests) tests=OFF ;;
    --package) package=1 ;;
    *)
      echo "usage: $0 [--no-tests] [--package]" >&2
      exit 2
      ;;
  esac
done

prefix="$("$here/deps.sh" | tail -n 1)"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DVELLORA_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORA_BUILD_TESTS="$tests" \
  -DVELLORA_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=bash;$here/wine-test.sh;$prefix" >/dev/null
cmake --build "$build" -j"${VELLORA_JOBS:-$(nproc)}"

if [ -n "$package" ]; then
  (cd "$build" && cpack -B "$build" >/dev/null)
  ls "$build"/vellora-*-windows-x86_64.exe "$build"/vellora-*-windows-x86_64.zip
fi
