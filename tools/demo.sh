#!/usr/bin/env bash
# demo.sh [--windows] [RUN_DIR]: installs what is missing, builds the
# program, writes the sample rig into RUN_DIR (default out/demo) and starts
# it there: the native velmora (GTK) by default, velmora.exe under Wine with
# --windows. With a display the window opens for you; without one it runs
# on a virtual display, is clicked through its four modes, and one PNG
# screenshot per mode is saved in RUN_DIR with the times the labels showed.
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
root=$(dirname "$(dirname "$script")")
cd "$root"
windows=""
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi
if [ -n "$windows" ]; then
  build=out/win
  # A Wine prefix of the demo's own, apart from the one the test suite uses.
  export WINEPREFIX="$root/out/demo-wineprefix" WINEARCH=win32 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml="
  name=velmora.exe
  program=(wine "$root/$build/app/velmora.exe")
  driver=(wine "$root/$build/tools/velmora_demo_driver.exe")
  rig=(wine "$build/tools/make_sample_rig.exe")
  where() { echo "Z:$1"; }
else
  build=out/native
  name=velmora
  program=("$root/$build/app/velmora")
  driver=("$root/$build/tools/velmora_demo_driver")
  rig=("$build/tools/make_sample_rig")
  where() { echo "$1"; }
fi

# An empty DISPLAY is no display; left set, the session bus's services
# would inherit it and fail to start on the virtual one.
[ -n "${DISPLAY:-}" ] || unset DISPLAY
if [ -z "${VELMORA_DEMO_HEADLESS:-}" ]; then
  bash tools/install-deps.sh
  if [ -n "$windows" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target velmora make_sample_rig velmora_demo_driver
  run=$(mkdir -p "${1:-out/demo}" && cd "${1:-out/demo}" && pwd)
  "${rig[@]}" "$run"
  if [ -n "${DISPLAY:-}" ]; then
    echo "starting $name in $run (close the window to end)"
    cd "$run"
    exec "${program[@]}"
  fi
  export VELMORA_DEMO_HEADLESS=1
  # The driver reads the labels through the accessibility bus of a session
  # of its own; the bus's own chatter is left out.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
    bash "$script" ${windows:+--windows} "$run" 2> >(grep -v -e 'dbus-daemon' -e 'SpiRegistry' >&2) |
    grep -v 'SpiRegistry'
  exit "${PIPESTATUS[0]}"
fi

# On the virtual display: the program and the driver that clicks through it.
run=$1
cd "$run"
"${program[@]}" >console.txt 2>&1 &
pid=$!
status=0
"${driver[@]}" "$(where "$run")" | tr -d '\r' >driver.txt || status=$?
# A driver that failed has not closed the window.
[ "$status" -eq 0 ] || kill "$pid" 2>/dev/null || true
wait "$pid" || status=$?
[ -n "$windows" ] && { wineserver -k >/dev/null 2>&1 || true; }
[ "$status" -eq 0 ] || { cat driver.txt console.txt; echo "error: the demo run failed ($status)"; exit 1; }

echo "$name: processing time per pair, as the labels showed it (median of 41 readings):"
sed 's/^/  /' driver.txt
echo "screenshots:"
for mode in undistorted rectified_undistorted rectified unprocessed; do
  convert "$mode.bmp" "$mode.png" && rm "$mode.bmp"
  echo "  $run/$mode.png"
done
