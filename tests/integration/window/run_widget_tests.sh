#!/bin/sh
# Runs the window's widget tests on a fresh X server (Xvfb, 1280 x 800, kept from resetting so that
# the root window's properties stay) inside a network namespace
# that has nothing but loopback, so that the window's receiver service can reach no network; with
# private settings and runtime directories and a scratch working directory.
#
#   run_widget_tests.sh [--wm] WIDGET_TEST_BINARY [gtest arguments...]
#
# Without --wm no window manager runs and the root window announces a work area 30 pixels below
# the screen's top (as a top panel would). With --wm, openbox manages the windows (full screen).
set -eu
wm=0
if [ "${1:-}" = --wm ]; then
  wm=1
  shift
fi
binary=$(readlink -f "$1")
shift
work=$(mktemp -d /tmp/window-widgets-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/runtime" "$work/run/web"
chmod 700 "$work/runtime"
cd "$work/run"
printf "[sys]\nlogLevel=2\n" > rill_config.ini
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" HOME="$work"
unset DISPLAY XDG_CURRENT_DESKTOP
status=0
unshare --net xvfb-run -a -s "-screen 0 1280x800x24 -noreset" sh -c '
  wm=$1
  shift
  wm_pid=
  if [ "$wm" = 1 ]; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    i=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
      i=$((i + 1))
      [ $i -lt 100 ] || { echo "openbox did not start"; kill $wm_pid; exit 1; }
      sleep 0.1
    done
  else
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 30, 1280, 770"
  fi
  status=0
  "$@" || status=$?
  [ -z "$wm_pid" ] || kill $wm_pid
  exit $status
' sh "$wm" "$binary" "$@" || status=$?
exit $status
