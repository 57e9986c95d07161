#!/usr/bin/env bash
# wine-ctest.sh BUILD_DIR [ctest args...]: runs a Windows build tree's tests
# under Wine on a private X server, with one Wine prefix per build tree and a
# wineserver kept alive for the whole run.
set -euo pipefail
build=$(cd "$1" && pwd); shift
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p
  # Start Wine's resident processes (services, the desktop) now, detached from
  # ctest's pipes: started by a test, they would hold its output open.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  ctest --test-dir "$build" "$@"
}
if [ -n "${VELMORA_IN_XVFB:-}" ]; then
  run "$@"
else
  export VELMORA_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash "$0" "$build" "$@"
fi
