#!/usr/bin/env bash
# Installs what the Windows build needs on Debian 12: the MinGW-w64 cross compiler (posix
# threads: Qt needs std::thread), Wine to run the tests, NSIS for the installer, the host
# Qt tools the cross build borrows, and a deb-src entry so that `apt-get source` can fetch
# the Windows dependencies' sources. Idempotent: quiet when everything is there.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine wine64 nsis zip xvfb xauth xdotool cmake ninja-build ccache
  dpkg-dev xz-utils openssl socat
  # Wine's TLS (Schannel) is GnuTLS underneath; Wine only recommends it.
  libgnutls30
  # Screenshots of the real-window run (walk.sh): ImageMagick's import.
  imagemagick
  # Qt's cross build runs the host's own moc, rcc, uic and qsb of the same version.
  qt6-base-dev qt6-base-dev-tools qt6-shader-baker qt6-shadertools-dev
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source packages come from the same archive as the binary ones: a deb-src twin of the
# system's bookworm entry.
sources=/etc/apt/sources.list.d/vellora-deb-src.sources
updated=""
if [ ! -f "$sources" ]; then
  $sudo tee "$sources" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $sudo apt-get update -qq
  updated=1
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  [ -n "$updated" ] || $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
