#!/usr/bin/env bash
# wine-ctest.sh BUILD_DIR [ctest args...]: runs a Windows build tree's tests
# under Wine on a private X server, with one Wine prefix per build tree and a
# wineserver kept alive for the whole run.
set -euo pipefail
build=$(cd "$1" && pwd); shift
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine kills a process whose Unix side is still tearing down a second after
# it exited; on a loaded machine the OpenGL driver's teardown (its shader
# cache writer, its rasterizer threads) can take longer. Without both there
# is nothing left to wait for.
export MESA_SHADER_CACHE_DISABLE=true LP_NUM_THREADS=0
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
