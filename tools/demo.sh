#!/usr/bin/env bash
# demo.sh [RUN_DIR]: installs what is missing, builds the Windows program,
# writes the sample rig into RUN_DIR (default out/demo) and starts
# velmora.exe there under Wine. With a display the window opens for you;
# without one it runs on a virtual display, is clicked through its four
# modes, and one PNG screenshot per mode is saved in RUN_DIR.
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
root=$(dirname "$(dirname "$script")")
cd "$root"
build=out/win
# A Wine prefix of the demo's own, apart from the one the test suite uses.
export WINEPREFIX="$root/out/demo-wineprefix" WINEARCH=win32 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="

if [ -z "${VELMORA_DEMO_HEADLESS:-}" ]; then
  bash tools/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target velmora make_sample_rig velmora_demo_driver
  run=$(mkdir -p "${1:-out/demo}" && cd "${1:-out/demo}" && pwd)
  wine "$build/tools/make_sample_rig.exe" "$run"
  if [ -n "${DISPLAY:-}" ]; then
    echo "starting velmora.exe in $run (close the window to end)"
    cd "$run"
    exec wine "$root/$build/app/velmora.exe"
  fi
  export VELMORA_DEMO_HEADLESS=1
  exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash "$script" "$run"
fi

# On the virtual display: the program and the driver that clicks through it.
run=$1
cd "$run"
wine "$root/$build/app/velmora.exe" &
program=$!
status=0
wine "$root/$build/tools/velmora_demo_driver.exe" "Z:$run" | tr -d '\r' >driver.txt || status=$?
wait "$program" || status=$?
wineserver -k >/dev/null 2>&1 || true
[ "$status" -eq 0 ] || { cat driver.txt; echo "error: the demo run failed ($status)"; exit 1; }

echo "processing time per pair, as the labels showed it (median of 41 readings):"
sed 's/^/  /' driver.txt
echo "screenshots:"
for mode in undistorted rectified_undistorted rectified unprocessed; do
  convert "$mode.bmp" "$mode.png" && rm "$mode.bmp"
  echo "  $run/$mode.png"
done
