#!/usr/bin/env bash
# run-on-xvfb.sh [--sanitized] COMMAND [ARGS...]: runs COMMAND on an X server
# and a session bus of its own, so GUI tests may run side by side without
# covering each other's windows. Xvfb picks a free display itself
# (-displayfd): no race between tests started at the same moment.
#
# --sanitized (the AddressSanitizer tree): what GTK and its libraries keep
# until exit is suppressed by library, and GTK runs without OpenGL: the GL
# driver leaves allocations behind in a module it unloads at exit, where no
# suppression can name them. GL views then take their failure path.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--sanitized" ]; then
  shift
  export LSAN_OPTIONS="suppressions=$here/gtk-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export GDK_DEBUG=gl-disable GSK_RENDERER=cairo
fi
if [ -z "${VELMORA_XVFB_SESSION:-}" ]; then
  export VELMORA_XVFB_SESSION=1
  # A runtime folder of the session's own, where the accessibility bus puts
  # its socket: without one, every session's bus would be ~/.cache/at-spi/bus,
  # and the first session to end would take it from the others.
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
  dbus-run-session -- "$0" "$@" 2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' \
    -e 'Successfully activated' -e 'SpiRegistry daemon' >&2)
  exit $?
fi
displays=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$displays" 2>/dev/null &
server=$!
for _ in $(seq 1 200); do
  [ -s "$displays" ] && break
  sleep 0.05
done
if [ ! -s "$displays" ]; then
  echo "error: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
export DISPLAY=":$(head -n1 "$displays")"
rm -f "$displays"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
