#!/usr/bin/env bash
# Installs everything Vellora needs to build, run and test on Debian 12.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql postgresql qt6-qpa-plugins
  qcoro-qt6-dev qtkeychain-qt6-dev
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  nlohmann-json3-dev zlib1g-dev libsqlite3-dev libbenchmark-dev libsimdjson-dev
  clang clang-format clang-16 libclang-rt-16-dev
  openssl ffmpeg xvfb xauth fonts-dejavu-core
  xdotool libxcb1-dev dbus gnome-keyring chromium
  desktop-file-utils appstream dpkg-dev groff-base python3
  curl nginx-light wrk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# npm fetches the font only; a machine that already has Node.js keeps its own.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Poppins font (OFL) from the npm registry; the client falls back to the system
# sans-serif when these files are absent, so a failure here is not fatal.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fonts="$root/assets/fonts"
if [ ! -f "$fonts/Poppins-Regular.ttf" ]; then
  tmp="$(mktemp -d)"
  if (cd "$tmp" && npm pack --silent @expo-google-fonts/poppins@0.4.1 >/dev/null 2>&1); then
    tar -xzf "$tmp"/*.tgz -C "$tmp"
    mkdir -p "$fonts"
    for pair in 400Regular:Regular 500Medium:Medium 600SemiBold:SemiBold 700Bold:Bold; do
      src=$(find "$tmp/package" -name "Poppins_${pair%%:*}.ttf" | head -n 1)
      [ -n "$src" ] && cp "$src" "$fonts/Poppins-${pair##*:}.ttf"
    done
    echo "Fetched the Poppins font."
  else
    echo "Could not fetch the Poppins font; the client will use the system sans-serif."
  fi
  rm -rf "$tmp"
fi

# axe-core (MPL-2.0) from the npm registry, at the version of tools/page_check's lock file,
# for the public page's audit in the tests; without it that test is skipped.
if [ ! -f "$root/tools/page_check/node_modules/axe-core/axe.min.js" ]; then
  if (cd "$root/tools/page_check" && npm ci --silent --no-audit --no-fund >/dev/null 2>&1); then
    echo "Installed axe-core for the page audit."
  else
    echo "Could not install axe-core; the page audit will be skipped."
  fi
fi
