#!/usr/bin/env bash
# Runs one Windows test program under Wine; the Windows build's ctest calls it for every
# test (CMAKE_CROSSCOMPILING_EMULATOR), so `ctest` in that build folder runs the suite.
#   wine-test.sh PREFIX PROGRAM.exe [ARGS...]
# PREFIX is the folder of the Windows dependencies (scripts/windows/deps.sh).
#
# A program listed in wine-skips.txt beside this script is not run: it prints its reason
# and exits 77, which ctest counts as skipped. One listed in wine-window-tests.txt moves
# focus between windows and keys between widgets, or a window larger than the null
# driver's screen: it runs on the X display
# VELLORA_WINE_DISPLAY (started by test.sh) through Wine's X11 driver, and ctest runs one
# such program at a time (RESOURCE_LOCK), so that none takes another's focus.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$1"
program="$2"
shift 2
name="$(basename "$program" .exe)"

reason="$(sed -n "s/^$name: //p" "$here/wine-skips.txt")"
if [ -n "$reason" ]; then
  echo "SKIPPED under Wine: $name: $reason"
  exit 77
fi

# Wine hands no QT_* variable of ours to the Windows side (so that a Linux desktop's Qt
# settings do not reach Windows programs): the tests run on Qt's Windows platform, as for
# a user (on Windows the offscreen one has no fonts). On Wine's null display driver it
# draws and measures as on Windows, but gives no window the focus.
kind=null
if grep -qx "$name" "$here/wine-window-tests.txt"; then
  if [ -z "${VELLORA_WINE_DISPLAY:-}" ]; then
    echo "SKIPPED under Wine: $name needs an X display (VELLORA_WINE_DISPLAY; test.sh starts one)"
    exit 77
  fi
  kind=x11
  export DISPLAY="$VELLORA_WINE_DISPLAY"
fi
source "$here/wine-env.sh" "$prefix" "$kind"

# The tests run Linux's openssl and the Linux build's reference server beside the Windows
# programs (tests/support/host_process.h); the server refuses a data folder that others
# can read, and Wine makes folders with the umask.
umask 077
export VELLORA_REFERENCE_SERVER="${VELLORA_REFERENCE_SERVER:-$(cd "$here/../.." && pwd)/build/server/vellora-server}"

# One test authority for every program of the run (tests/support/test_ca.cpp says why).
ca="$WINEPREFIX/vellora-test-ca"
if [ ! -f "$ca/ca.pem" ]; then
  (
    flock 9
    if [ ! -f "$ca/ca.pem" ]; then
      mkdir -p "$ca.part"
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -subj "/CN=Vellora Test CA" -keyout "$ca.part/ca.key" -out "$ca.part/ca.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        >/dev/null 2>&1
      mv "$ca.part" "$ca"
    fi
  ) 9>"$ca.lock"
fi
export VELLORA_TEST_CA_DIR="$(winepath -w "$ca")"

# Under Wine a test's own output reaches a file, not the terminal: QTest writes its log
# there (-o), with Qt's messages in it.
log="$(mktemp --suffix=.txt)"
# Linux programs the test starts (tests/support/host_process.h) carry this tag, as
# VELLORA_HOST_PROGRAM (Wine's own processes never do); Wine lets go of them, so they are
# ended here once the test has ended.
export VELLORA_HOST_TAG="wine-test-$$-$RANDOM"
end_host_programs() {
  local environ
  for environ in /proc/[0-9]*/environ; do
    if grep -qz "^VELLORA_HOST_PROGRAM=$VELLORA_HOST_TAG\$" "$environ" 2>/dev/null; then
      environ="${environ#/proc/}"
      kill -KILL "${environ%/environ}" 2>/dev/null
    fi
  done
}
trap 'end_host_programs; rm -f "$log"' EXIT
wine "$program" "$@" -o "$(winepath -w "$log"),txt" > >(grep -v -e '^it looks like wine32' \
  -e '^multiarch needs' -e '^execute "dpkg' -e '^apt-get install wine32') 2>&1 &
pid=$!
# The log is shown as it grows, so that a program stopped at its time-out has shown how
# far it came.
tail -n +1 -F --pid="$pid" "$log" 2>/dev/null &
shown=$!
# Now and then, with many programs at once, a Wine process hangs on its way out after its
# last test. Its log is whole by then: it is given 20 s, then ended, and its result is
# the log's.
finished=""
while kill -0 "$pid" 2>/dev/null; do
  if [ -z "$finished" ] && grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of' "$log"; then
    finished=$SECONDS
  fi
  if [ -n "$finished" ] && ((SECONDS - finished > 20)); then
    echo "wine-test: $name did not exit 20 s after its last test; ended it"
    kill -KILL "$pid" 2>/dev/null
    wait "$shown" 2>/dev/null
    failed="$(sed -n 's/^Totals: [0-9]* passed, \([0-9]*\) failed.*/\1/p' "$log" | tail -n 1)"
    [ "$failed" = 0 ] && exit 0
    exit 1
  fi
  sleep 1
done
wait "$shown" 2>/dev/null
wait "$pid"
