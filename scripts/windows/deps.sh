#!/usr/bin/env bash
# Builds the Windows (x86_64, MinGW-w64) dependencies of Vellora from Debian's own source
# packages into a cache folder, and prints that folder's prefix on its last line:
#   Qt Base, Qt Shader Tools, Qt Multimedia 6.4.2 (shared, release), QCoro, QtKeychain
#   (Credential Manager), zlib (static) and nlohmann's JSON headers.
#
# The cache folder is named after a hash of this recipe (this script, the toolchain file
# and where Qt comes from), so a second run with the same recipe reuses it and any change
# to the recipe builds anew beside it.
#
#   VELLORA_WINDOWS_CACHE  where the cache folders live (default ~/.cache/vellora-windows)
#   VELLORA_WINDOWS_QT     an already built Qt for MinGW-w64 instead of building it: a
#                          prefix folder, or a .tar.xz archive holding one as prefix/
#                          (such as shared/windows/qt-6.4.2-mingw-w64.tar.xz)
#   VELLORA_JOBS           parallel jobs (default: the number of cores)
#
# Building Qt takes about 10 minutes on 8 cores; everything else about one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
jobs="${VELLORA_JOBS:-$(nproc)}"
cache_root="${VELLORA_WINDOWS_CACHE:-$HOME/.cache/vellora-windows}"
qt_given="${VELLORA_WINDOWS_QT:-}"

log() { printf '[windows deps] %s\n' "$*" >&2; }

# The recipe's identity: what would make a different prefix.
qt_origin="source:qt6-base,qt6-shadertools,qt6-multimedia"
if [ -n "$qt_given" ]; then
  if [ -d "$qt_given" ]; then
    qt_origin="folder:$(cd "$qt_given" && pwd)"
  elif [ -f "$qt_given" ]; then
    qt_origin="archive:$(sha256sum "$qt_given" | cut -c1-64)"
  else
    echo "VELLORA_WINDOWS_QT names $qt_given, which does not exist." >&2
    exit 1
  fi
fi
key="$( (cat "${BASH_SOURCE[0]}" "$toolchain"; echo "$qt_origin") | sha256sum | cut -c1-16)"
cache="$cache_root/$key"
prefix="$cache/prefix"

if [ -f "$cache/complete" ]; then
  echo "$prefix"
  exit 0
fi

"$here/setup.sh"

rm -rf "$cache"
mkdir -p "$cache/src" "$cache/build"
log "building into $cache"

# fetch SOURCE_PACKAGE: unpacks Debian's source package (with Debian's patches applied)
# under $cache/src and prints its folder.
fetch() {
  (cd "$cache/src" && apt-get source -qq "$1" >/dev/null 2>&1) || {
    echo "apt-get source $1 failed: is there a deb-src entry (scripts/windows/setup.sh)?" >&2
    exit 1
  }
  find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name "$2-*" | head -n 1
}

cmake_cross() {
  cmake -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELLORA_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@"
}

build_and_install() {
  cmake --build "$1" -j"$jobs" >"$1.log" 2>&1 || {
    tail -n 40 "$1.log" >&2
    exit 1
  }
  cmake --install "$1" >>"$1.log" 2>&1
}

# --- Qt ------------------------------------------------------------------------------
if [ -n "$qt_given" ]; then
  mkdir -p "$prefix"
  if [ -d "$qt_given" ]; then
    log "Qt from $qt_given"
    cp -a "$qt_given"/. "$prefix"/
  else
    log "Qt from $(basename "$qt_given")"
    tar -xJf "$qt_given" -C "$cache"
  fi
else
  # Qt Multimedia's Windows sources name Windows headers in mixed case, and its FindWMF
  # looks for mixed-case libraries; MinGW ships both in lower case.
  shim="$cache/include-shim"
  mkdir -p "$shim"
  for header in mferror mfreadwrite initguid dbt wmcodecdsp functiondiscoverykeys_devpkey mfidl; do
    real="/usr/x86_64-w64-mingw32/include/$header.h"
    case "$header" in
      mferror) name=Mferror ;; mfreadwrite) name=Mfreadwrite ;; initguid) name=InitGuid ;;
      dbt) name=Dbt ;; wmcodecdsp) name=Wmcodecdsp ;; mfidl) name=Mfidl ;;
      functiondiscoverykeys_devpkey) name=Functiondiscoverykeys_devpkey ;;
    esac
    ln -sf "$real" "$shim/$name.h"
  done
  echo '#include <QtCore/qurl.h>' >"$shim/QUrl.h"

  host=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
  log "Qt Base from source"
  qtbase="$(fetch qt6-base qt6-base)"
  cmake_cross -S "$qtbase" -B "$cache/build/qtbase" "${host[@]}" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_schannel=ON -DFEATURE_openssl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql_sqlite=OFF \
    -DFEATURE_tabletevent=OFF >"$cache/build/qtbase.configure.log" 2>&1 \
    || { tail -n 40 "$cache/build/qtbase.configure.log" >&2; exit 1; }
  build_and_install "$cache/build/qtbase"

  log "Qt Shader Tools from source"
  shadertools="$(fetch qt6-shadertools qt6-shadertools)"
  "$prefix/bin/qt-cmake" -G Ninja -S "$shadertools" -B "$cache/build/shadertools" \
    >"$cache/build/shadertools.configure.log" 2>&1 \
    || { tail -n 40 "$cache/build/shadertools.configure.log" >&2; exit 1; }
  build_and_install "$cache/build/shadertools"

  log "Qt Multimedia from source"
  multimedia="$(fetch qt6-multimedia qt6-multimedia)"
  wmf=()
  for lib in mf mfuuid mfplat mfcore propsys; do
    wmf+=("-DWMF_${lib^^}_LIBRARY=/usr/x86_64-w64-mingw32/lib/lib$lib.a")
  done
  "$prefix/bin/qt-cmake" -G Ninja -S "$multimedia" -B "$cache/build/multimedia" "${wmf[@]}" \
    "-DCMAKE_CXX_FLAGS=-I$shim" >"$cache/build/multimedia.configure.log" 2>&1 \
    || { tail -n 40 "$cache/build/multimedia.configure.log" >&2; exit 1; }
  build_and_install "$cache/build/multimedia"
fi

# --- zlib (static: the client uses its crc32) -----------------------------------------
log "zlib"
zlib="$(fetch zlib zlib)"
# zlib's own CMake file builds a DLL beside the static library; only the latter is used.
cmake_cross -S "$zlib" -B "$cache/build/zlib" >"$cache/build/zlib.configure.log" 2>&1
cmake --build "$cache/build/zlib" --target zlibstatic -j"$jobs" >"$cache/build/zlib.log" 2>&1 \
  || { tail -n 40 "$cache/build/zlib.log" >&2; exit 1; }
install -D -m 644 "$cache/build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
install -D -m 644 "$zlib/zlib.h" "$prefix/include/zlib.h"
install -D -m 644 "$cache/build/zlib/zconf.h" "$prefix/include/zconf.h"

# --- nlohmann's JSON (headers and CMake package) --------------------------------------
log "nlohmann-json"
json="$(fetch nlohmann-json3 nlohmann-json3)"
cmake_cross -S "$json" -B "$cache/build/json" -DJSON_BuildTests=OFF -DJSON_Install=ON \
  >"$cache/build/json.configure.log" 2>&1
build_and_install "$cache/build/json"

# --- QCoro (static; only the parts the client uses) -----------------------------------
log "QCoro"
qcoro="$(fetch qcoro qcoro)"
cmake_cross -S "$qcoro" -B "$cache/build/qcoro" -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QML=OFF \
  -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF \
  >"$cache/build/qcoro.configure.log" 2>&1 \
  || { tail -n 40 "$cache/build/qcoro.configure.log" >&2; exit 1; }
build_and_install "$cache/build/qcoro"

# --- QtKeychain (static; the Windows Credential Manager) ------------------------------
log "QtKeychain"
keychain="$(fetch qtkeychain qtkeychain)"
cmake_cross -S "$keychain" -B "$cache/build/qtkeychain" -DBUILD_WITH_QT6=ON \
  -DQTKEYCHAIN_STATIC=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF \
  -DUSE_CREDENTIAL_STORE=ON >"$cache/build/qtkeychain.configure.log" 2>&1 \
  || { tail -n 40 "$cache/build/qtkeychain.configure.log" >&2; exit 1; }
build_and_install "$cache/build/qtkeychain"

# The sources and build folders are only needed while building.
rm -rf "$cache/src" "$cache/build" "$cache/include-shim"
touch "$cache/complete"
log "done"
echo "$prefix"
