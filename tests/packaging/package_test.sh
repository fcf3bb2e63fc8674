#!/usr/bin/env bash
# Builds the Debian package of a build folder, unpacks it into a scratch root and checks
# what it holds, its dependencies, and that the programs start from there.
#   package_test.sh BUILD_DIR CPACK VERSION SOURCE_DIR
set -euo pipefail
build="$1" cpack="$2" version="$3" source="$4"
app_id=app.vellora.Vellora

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

if ! (cd "$scratch" && "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out") \
  >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack could not make the package"
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb="${debs[0]}"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = vellora ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version) != $version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
# From dpkg-shlibdeps (with version bounds), and the plugin listed by hand.
for dep in 'libc6 (>=' 'libqt6widgets6 (>=' 'libqt6network6 (>=' 'libqt6sql6-sqlite'; do
  [[ "$depends" == *"$dep"* ]] || fail "Depends lacks '$dep'"
done

# Files.
for f in usr/bin/vellora usr/bin/vellora-server usr/bin/vellora-box; do
  [ -x "$root/$f" ] || fail "$f missing or not executable"
done
for f in "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
  "usr/share/icons/hicolor/256x256/apps/$app_id.png" \
  usr/share/man/man1/vellora.1.gz usr/share/man/man1/vellora-server.1.gz \
  usr/share/man/man1/vellora-box.1.gz usr/share/vellora/icons/app-logo.png \
  usr/share/vellora/images/logo.png; do
  [ -s "$root/$f" ] || fail "$f missing"
done
for font in "$source"/assets/fonts/*.ttf; do
  [ -e "$font" ] || continue
  [ -s "$root/usr/share/vellora/fonts/$(basename "$font")" ] || fail "font $(basename "$font") missing"
done
leftovers="$(cd "$root" && find . -path ./usr -prune -o -print | grep -v '^\.$' || true)"
[ -z "$leftovers" ] || fail "files outside /usr: $leftovers"

# One application id everywhere: the desktop file's name, its icon, the metainfo's id and
# launchable.
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
grep -qx "Icon=$app_id" "$desktop" || fail "desktop Icon is not $app_id"
grep -qx "Exec=vellora" "$desktop" || fail "desktop Exec is not vellora"
grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
  || fail "metainfo launchable is not $app_id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
zcat "$root/usr/share/man/man1/vellora.1.gz" | grep -q "^.TH VELLORA 1 .*Vellora $version" \
  || fail "vellora.1 does not name version $version"

# The programs start from the scratch root, with the system's libraries only and no display.
for program in vellora vellora-server vellora-box; do
  if ldd "$root/usr/bin/$program" | grep -E "not found|$build"; then
    fail "$program needs libraries from outside the system"
  fi
done
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$@"; }
out="$(run "$root/usr/bin/vellora" --version 2>&1)" || fail "vellora --version exited $?"
[ "$out" = "vellora $version" ] || fail "vellora --version printed '$out'"
help="$(run "$root/usr/bin/vellora" --help 2>&1)" || fail "vellora --help exited $?"
[[ "$help" == *"--server-url URL"* ]] || fail "vellora --help printed '$help'"
help="$(run "$root/usr/bin/vellora-server" --help 2>&1)" || fail "vellora-server --help exited $?"
[[ "$help" == *"add-code --data DIR"* ]] || fail "vellora-server --help printed '$help'"
status=0
run "$root/usr/bin/vellora-box" >/dev/null 2>"$scratch/box.err" || status=$?
{ [ "$status" -eq 2 ] && grep -q "usage: vellora-box" "$scratch/box.err"; } \
  || fail "vellora-box without arguments: exit $status"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") is whole"
