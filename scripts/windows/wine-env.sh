# Sourced: sets up Wine for running the Windows build.  source wine-env.sh PREFIX [x11]
# A Wine prefix of our own, made once: by default with Wine's null display driver, so that
# programs that need no window system run without an X display; with "x11", one that
# draws on $DISPLAY through Wine's X11 driver. Qt, MinGW's runtime and the dependency
# DLLs are found through WINEPATH, Qt's plugins in the prefix.
vellora_prefix="$1"
vellora_wine_kind="${2:-null}"
export WINEPREFIX="${VELLORA_WINEPREFIX:-${HOME}/.cache/vellora-windows/wine}-$vellora_wine_kind"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPATH="Z:${vellora_prefix}/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH="Z:${vellora_prefix}/plugins"
if [ ! -f "$WINEPREFIX/.vellora-ready-2" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.vellora-ready-2" ]; then
      if [ "$vellora_wine_kind" = null ]; then
        DISPLAY= wineboot -u >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      else
        wineboot -u >/dev/null 2>&1
      fi
      # Wine links the user's Documents, Desktop ... to the Unix home folder; a test (or a
      # client) writing there would reach the real home. Folders of the prefix stand in.
      for link in "$WINEPREFIX/drive_c/users/$(id -un)"/*; do
        if [ -L "$link" ]; then
          rm "$link"
          mkdir "$link"
        fi
      done
      touch "$WINEPREFIX/.vellora-ready-2"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
