#!/usr/bin/env bash
# The Windows client in a real window under Wine, walked as a user would: installs the
# installer silently into a fresh Wine prefix on an Xvfb display, starts the installed
# vellora.exe against the Linux reference server (scripts/run-demo.sh's, with its sample
# portfolio and demo sign-in), signs in, looks at the grid, filters, opens a details page,
# marks a favourite, quits, starts again and checks that it is still signed in.
# A screenshot of every step lands in build-windows/walk/screens/.
#   scripts/windows/walk.sh
# Needs scripts/windows/build.sh --package run first (the installer) and a Linux build
# with the server (build/, or VELLORA_BUILD_DIR). VELLORA_WALK_DISPLAY picks the X display
# (default :31).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VELLORA_WINDOWS_BUILD_DIR:-$root/build-windows}"
linux_build="${VELLORA_BUILD_DIR:-$root/build}"
display="${VELLORA_WALK_DISPLAY:-:31}"
walk="$build/walk"
screens="$walk/screens"

die() {
  printf 'walk: %s\n' "$*" >&2
  exit 1
}

installer="$(ls "$build"/vellora-*-windows-x86_64.exe 2>/dev/null | tail -n 1)"
[ -n "$installer" ] || die "no installer in $build: run scripts/windows/build.sh --package"
[ -x "$linux_build/server/vellora-server" ] \
  || die "no server in $linux_build: cmake --build $linux_build --target vellora-server"

rm -rf "$walk"
mkdir -p "$screens"
pids=()
cleanup() {
  [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The display.
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$walk/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 1 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || die "Xvfb did not start on $display (see $walk/xvfb.log)"

# The server, with demo files of the walk's own.
demo="$walk/demo"
XDG_DATA_HOME="$demo" VELLORA_DEMO_SERVER_ONLY=1 VELLORA_BUILD_DIR="$linux_build" \
  "$root/scripts/run-demo.sh" >"$walk/demo.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do
  grep -q "Access code:" "$walk/demo.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$walk/demo.log" >&2; die "the demo server did not start"; }
  sleep 0.1
done
email="$(awk '/E-mail:/ { print $2 }' "$walk/demo.log")"
code="$(awk '/Access code:/ { print $3 }' "$walk/demo.log")"
server_url="$(awk '/Server:/ { print $2 }' "$walk/demo.log")"
ca="$demo/vellora-demo/tls/ca.pem"
[ -n "$code" ] && [ -s "$ca" ] || die "no demo sign-in (see $walk/demo.log)"
echo "walk: server $server_url, sign-in $email / $code"

# A fresh Wine prefix on the real display. Nothing of the build's own prefix or paths:
# the installed tree must stand on its own.
export WINEPREFIX="$walk/wine"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_PLUGIN_PATH
wineboot -u >"$walk/wineboot.log" 2>&1
wineserver -w
# Wine links the user's Documents, Desktop ... to the Unix home folder: the client's store
# and the uninstaller's clean-up would reach the real home. Folders of the prefix's own
# stand in for them.
for link in "$WINEPREFIX/drive_c/users/$(id -un)"/*; do
  if [ -L "$link" ]; then
    rm "$link"
    mkdir "$link"
  fi
done

shot() {
  import -window root "$screens/$1.png"
  echo "walk: screen $1"
}

echo "walk: installing $(basename "$installer") silently"
wine "$installer" /S >"$walk/install.log" 2>&1
wineserver -w
appdata="$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
installed="$(winepath -u "$appdata\\Programs\\Vellora" 2>/dev/null)"
[ -f "$installed/vellora.exe" ] || die "the installer did not put vellora.exe into $appdata\\Programs\\Vellora"
echo "walk: installed into $appdata\\Programs\\Vellora: $(find "$installed" -type f | wc -l) files"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellora Setup' \
  >"$walk/uninstall-entry.txt" 2>&1 || die "no uninstall entry for the user (HKCU)"
grep -E "DisplayName|UninstallString|DisplayIcon" "$walk/uninstall-entry.txt" | tr -d '\r' | sed 's/^/walk:   /'
startmenu="$(find "$WINEPREFIX/drive_c/users" -path '*Start Menu*' -name 'Vellora.lnk' | head -n 1)"
[ -n "$startmenu" ] || die "no Start menu entry"
echo "walk: Start menu entry ${startmenu#"$WINEPREFIX/drive_c/"}"

# The demo authority in the user's root store (see walk-helper.c), and in
# VELLORA_CA_BUNDLE, which is what a Windows machine is meant to need alone.
helper="$walk/walk-helper.exe"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -Werror -o "$helper" "$here/walk-helper.c" \
  -lcrypt32 -ladvapi32
openssl x509 -in "$ca" -outform DER -out "$walk/ca.der"
wine "$helper" trust "Z:$walk/ca.der"

client_pid=""
start_client() {
  VELLORA_CA_BUNDLE="Z:$ca" VELLORA_SERVER_URL="$server_url" \
    wine "$installed/vellora.exe" >>"$walk/client.log" 2>&1 &
  client_pid=$!
  window=""
  for _ in $(seq 1 300); do
    window="$(xdotool search --onlyvisible --name '^Vellora$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || die "the client's window did not appear"
  xdotool windowmove "$window" 0 0 windowsize "$window" 1920 1080
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
}
# click X Y: a left click at window coordinates.
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.5
}
# quit: closes the window as a user would (Alt+F4) and waits for the process to end.
quit() {
  xdotool key --window "$window" alt+F4
  for _ in $(seq 1 100); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$client_pid" 2>/dev/null; then
    die "the client did not quit on Alt+F4"
  fi
  wait "$client_pid" 2>/dev/null || true
}

# The coordinates below are those of the window at 1920x1080.
echo "walk: first start"
start_client
sleep 8
shot 01-sign-in
click 1002 559
xdotool type --delay 30 "$email"
click 1002 708
xdotool type --delay 30 "$code"
shot 02-sign-in-typed
click 960 825
sleep 3
shot 03-syncing
sleep 22
shot 04-grid
cp "$screens/04-grid.png" "$root/docs/screens/windows-grid.png"

echo "walk: filter by the search text \"market\""
click 1497 137
xdotool type --delay 50 "market"
sleep 2
shot 05-filtered

echo "walk: details page of the one card left"
click 166 312
sleep 3
shot 06-details
click 952 791
sleep 8
shot 07-video
click 43 74
sleep 1
click 28 28
sleep 2

echo "walk: mark it a favourite"
click 286 455
sleep 1.5
shot 08-favourite

echo "walk: quit"
quit
wine "$helper" credentials | tr -d '\r' | sed 's/^/walk:   /'

echo "walk: second start"
start_client
sleep 12
shot 09-second-start
quit

# A silent uninstall keeps the user's data: the local store, the settings and the
# remembered access code.
echo "walk: uninstall silently"
wine "$installed/Uninstall.exe" /S >"$walk/uninstall.log" 2>&1
wineserver -w
sleep 2
[ ! -e "$installed/vellora.exe" ] || die "the uninstaller left vellora.exe"
documents="$(winepath -u "$(wine cmd /c echo %USERPROFILE%\\Documents 2>/dev/null | tr -d '\r')")"
[ -s "$documents/projects.box" ] || die "the uninstall removed the local store"
wine reg query 'HKCU\Software\Vellora\Vellora' >/dev/null 2>&1 || die "the uninstall removed the settings"
wine "$helper" credentials | grep -q "accessCode" || die "the uninstall removed the access code"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellora Setup' \
  >/dev/null 2>&1 && die "the uninstall entry is still there"
echo "walk: uninstalled; the local store, the settings and the access code stayed"

# Installed again and uninstalled by hand, answering Yes to removing the data. The
# uninstaller's window is centred on the 1920x1080 screen.
echo "walk: install again, uninstall and remove the data"
wine "$installer" /S >>"$walk/install.log" 2>&1
wineserver -w
wine "$installed/Uninstall.exe" >>"$walk/uninstall.log" 2>&1 &
uninstaller=$!
sleep 5
shot 10-uninstall
xdotool key Return
sleep 3
shot 11-uninstall-question
xdotool mousemove 927 584 click 1
sleep 4
shot 12-uninstalled
xdotool mousemove 1091 707 click 1
wait "$uninstaller" || true
wineserver -w
for box in projects pitchlists; do
  [ ! -e "$documents/$box.box" ] || die "$box.box is still there"
done
[ ! -e "$(winepath -u "$appdata\\Vellora")" ] || die "%LOCALAPPDATA%\\Vellora is still there"
wine reg query 'HKCU\Software\Vellora\Vellora' >/dev/null 2>&1 && die "the settings are still there"
wine "$helper" credentials | grep -q "accessCode" && die "the access code is still there"
echo "walk: uninstalled with the data: boxes, offline pack and caches, settings, access code gone"
echo "walk: done, screens in $screens"
