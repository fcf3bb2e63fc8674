#!/usr/bin/env bash
# Builds the Windows client and its tests (scripts/windows/build.sh) and runs every test
# program under Wine, with ctest's summary at the end. Programs that cannot run under Wine
# are skipped with their reason (wine-skips.txt), and so are single cases inside them.
# The tests talk to Linux's openssl and to the Linux build's reference server, which this
# builds first (in build/, or VELLORA_BUILD_DIR).
#   scripts/windows/test.sh [CTEST ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
linux_build="${VELLORA_BUILD_DIR:-$root/build}"
build="${VELLORA_WINDOWS_BUILD_DIR:-$root/build-windows}"

if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$linux_build" -G Ninja -DVELLORA_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$linux_build" -j"${VELLORA_JOBS:-$(nproc)}" --target vellora-server
export VELLORA_REFERENCE_SERVER="$linux_build/server/vellora-server"

"$here/build.sh"

# One X display for the programs that need a real window system (wine-window-tests.txt),
# larger than the largest window a test asks for.
display=""
for n in $(seq 90 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=":$n"
    break
  fi
done
Xvfb "$display" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export VELLORA_WINE_DISPLAY="$display"

cd "$build"
# Much of a test's time under Wine is waiting (a process starting, a time-out), so more
# programs run at once than there are cores.
jobs="${VELLORA_WINE_TEST_JOBS:-$((2 * ${VELLORA_JOBS:-$(nproc)}))}"
ctest --output-on-failure --parallel "$jobs" "$@"
