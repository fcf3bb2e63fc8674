# Sourced: sets up Wine for running the Windows build.  source wine-env.sh PREFIX
# A Wine prefix of our own (made once, with Wine's null display driver so that programs
# that need no window run without an X display); Qt, MinGW's runtime and the dependency
# DLLs found through WINEPATH; Qt's plugins from the prefix.
vellora_prefix="$1"
export WINEPREFIX="${VELLORA_WINEPREFIX:-${HOME}/.cache/vellora-windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPATH="Z:${vellora_prefix}/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH="Z:${vellora_prefix}/plugins"
if [ ! -f "$WINEPREFIX/.vellora-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.vellora-ready" ]; then
      wineboot -u >/dev/null 2>&1
      if [ -z "${DISPLAY:-}" ]; then
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      fi
      wineserver -w
      touch "$WINEPREFIX/.vellora-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
