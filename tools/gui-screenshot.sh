#!/usr/bin/env bash
# gui-screenshot.sh BUILD_DIR [OUT.png]: runs the widget gallery of a Windows
# build under Wine on a private X server and saves a screenshot of the screen.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(realpath -m "${2:-$build/gui_gallery.png}")
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${VELMORA_IN_XVFB:-}" ]; then
  export VELMORA_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash "$0" "$build" "$out"
fi
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 || true; wineserver -w; }
wine "$build/tests/support/gui_gallery.exe" 6 >/dev/null 2>&1 </dev/null &
sleep 4
import -window root -crop 720x400+0+0 "$out"
wait
wineserver -k >/dev/null 2>&1 || true
echo "$out"
