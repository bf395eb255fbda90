# Sourced by the run, test and bench scripts: a private Wine prefix inside the
# build tree, a virtual X display when asked for (or when there is none), and
# one wine server for the whole session. Call wine_env_start BUILD_DIR [xvfb],
# and wine_env_stop at the end (the scripts set a trap for it).

wine_env_start() {
  local build=$1 want_xvfb=${2:-auto}
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export LC_ALL=C.UTF-8
  export WINE_XVFB_PID=""

  if [ "$want_xvfb" = xvfb ] || [ -z "${DISPLAY:-}" ]; then
    local fifo; fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "${SCREEN_SIZE:-1280x1024x24}" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    WINE_XVFB_PID=$!
    local num; read -r num <"$fifo"; rm -f "$fifo"
    export DISPLAY=":$num"
  fi

  if [ ! -f "$WINEPREFIX/.ready" ]; then
    echo "wine: creating the prefix (once, about 20 s)"
    rm -rf "$WINEPREFIX"
    timeout 600 wine wineboot -i </dev/null >/dev/null 2>&1
    # Wine's own fonts, so "MS Sans Serif" and Marlett are found.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    # No window manager on Xvfb: unmanaged windows avoid a 2 s wait on each hide.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    timeout 120 wineserver -w || true
    touch "$WINEPREFIX/.ready"
  fi
  set_dpi "${DPI:-96}"
  # One server for the whole run; its helpers must not hold our stdout.
  wineserver -p </dev/null >/dev/null 2>&1 || true  # already up
  timeout 300 wine wineboot </dev/null >/dev/null 2>&1
}

# Screen density of the prefix (96 = 100 %). Takes effect for programs started later.
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1
}

wine_env_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${WINE_XVFB_PID:-}" ]; then kill "$WINE_XVFB_PID" 2>/dev/null || true; fi
}

# A Linux path as Wine sees it (drive Z: is the Linux root).
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
