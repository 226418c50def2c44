#!/usr/bin/python3
"""A viewer joins the station on a still Wayland desktop: headless sway painted one colour,
nothing on it moving from before the screen cast started, a tone playing into a PulseAudio null
sink. The station runs twice; in its second run the portal's backend (xdg-desktop-portal-wlr,
which only sends a cast pictures of changes once its first cast had its first picture) sends no
picture at all, so the station has none when the first viewer (headless Chromium with the
live-view player page) joins. The viewer must still be
shown a picture of the desktop's size — the desktop itself, or a black placeholder while the
station has no picture of it — and play the sound. Then the desktop changes once, and the viewer
must show the change. The times from the viewer's offer to its first picture and to its first
sound are printed.

  run_wayland_still_join.py ENGINE_HOST WEBROOT WORK_DIR

Exit status 77 when the Wayland desktop cannot start here (see wayland_stack.py).
"""
import json
import os
import subprocess
import sys
import time

from lumacast_test import StationEnv, check_playwright, close, fail, tone_file
from wayland_stack import SKIP, Skip, Stack

HERE = os.path.dirname(os.path.abspath(__file__))

host_binary, webroot, work = sys.argv[1:4]
VIEW_SECONDS = 15
STILL = (31, 122, 60)
CHANGE = (200, 60, 150)
PLACEHOLDER = (0, 0, 0)
SIZE = (640, 480)


def paint(stack, rgb):
    subprocess.run(["swaymsg", "-q", "output", stack.env["WAYLAND_STACK_OUTPUT"], "bg", "#%02x%02x%02x" % rgb,
                    "solid_color"], env=stack.env, preexec_fn=stack._demote, check=True)


def json_line(proc, what):
    line = proc.stdout.readline()
    if not line:
        fail("Chromium printed nothing for %s" % what)
    result = json.loads(line)
    if "error" in result:
        fail("Chromium: " + result["error"])
    return result


def main():
    os.makedirs(work, exist_ok=True)
    stack = Stack("patched", "%dx%d" % SIZE)
    try:
        stack.up()
    except Skip as e:
        stack.down()
        print(f"SKIP: the Wayland desktop cannot start here: {e}", flush=True)
        sys.exit(SKIP)
    joined, changed, code, log = None, None, None, ""
    try:
        with StationEnv(work, tag="j") as env:
            check_playwright()
            # Painted before the cast starts, and given time to be on the output: from then on
            # nothing on the desktop changes until the viewer has joined.
            paint(stack, STILL)
            stack.start("pulseaudio", ["pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
                                       "--disallow-exit", "--load=module-native-protocol-unix",
                                       "--load=module-null-sink sink_name=cast rate=48000 channels=2"])
            stack.wait_for("PulseAudio", lambda: os.path.exists(os.path.join(stack.env["XDG_RUNTIME_DIR"], "pulse",
                                                                              "native")))
            tone = os.path.join(stack.env["WAYLAND_STACK_WORKDIR"], "tone.wav")
            tone_file(tone)
            # A short buffer: with paplay's default of 2 s the null sink works in 2 s blocks, and a
            # recording that starts (the station's, at its first viewer) waits up to that long for
            # its first sound (measured with parec: 1.4-1.6 s, against 0.02-0.15 s with this).
            stack.start("paplay", ["paplay", "--latency-msec=20", "--device=cast", tone])
            time.sleep(1.0)

            station_dir = os.path.join(stack.env["WAYLAND_STACK_WORKDIR"], "station")
            os.makedirs(station_dir)
            with open(os.path.join(station_dir, "rill_config.ini"), "w") as f:
                f.write(env.allow_player_page("[sys]\nlogLevel=3\n[video]\ncaptureLayer=auto\n"))
            os.chown(station_dir, stack.uid, stack.gid)
            host = env.in_station("setpriv", f"--reuid={stack.uid}", f"--regid={stack.gid}", "--clear-groups", "--",
                                  stack.reachable(host_binary))
            # The portal's backend sends the first cast of its life a first picture at once; later
            # casts (the station started again, another program's cast before) only get pictures
            # of changes. So the station casts twice, viewed the second time.
            for run in ("first", "second"):
                env.start_host_process(host, station_dir, stack.env)
                if not env.wait_for_signalling():
                    fail("the engine host does not listen on 1988:\n" + env.host_output())
                if not env.wait_for_output("Wayland screen cast of node", 20):
                    fail("the host did not start the screen cast:\n" + env.host_output())
                time.sleep(1.5)  # the cast runs a while on the still desktop before anyone joins
                if run == "first" and env.stop_host() != 0:
                    fail("the engine host's first run ended badly:\n" + env.host_output())

            page = env.serve_player_page(webroot)
            chromium = env.start(env.in_viewer("node", os.path.join(HERE, "chromium_join.js"), page,
                                               str(VIEW_SECONDS)),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            joined = json_line(chromium, "the join")
            print("joined: %s" % json.dumps(joined), flush=True)
            if joined["first_frame_ms"] is not None:
                paint(stack, CHANGE)
                chromium.stdin.write("COLOUR %d %d %d\n" % CHANGE)
                chromium.stdin.flush()
                changed = json_line(chromium, "the change")
                print("after the change: %s" % json.dumps(changed), flush=True)
            chromium.stdin.close()
            chromium.wait(timeout=30)
            code = env.stop_host()
            log = env.host_output()
    finally:
        stack.down()
    print("station log (tail):\n" + "\n".join(log.splitlines()[-12:]))
    if code != 0:
        fail("the engine host ended with %s" % code)
    print("join on a still desktop: first picture %s ms, first sound %s ms after the offer (connected at %s ms)"
          % (joined["first_frame_ms"], joined["sound_ms"], joined["connected_ms"]), flush=True)
    if joined["first_frame_ms"] is None:
        fail("the viewer was shown no picture within %d s of joining" % VIEW_SECONDS)
    if (joined["width"], joined["height"]) != SIZE:
        fail("the viewer's picture is %dx%d, the desktop %dx%d" % (joined["width"], joined["height"], *SIZE))
    rgb = joined["patch_rgb"]
    if not (close(rgb, STILL, tolerance=8) or close(rgb, PLACEHOLDER, tolerance=8)):
        fail("the viewer shows %s: neither the desktop %s nor the placeholder %s" % (rgb, STILL, PLACEHOLDER))
    if joined["muted"] or joined["paused"] or joined["current_time"] <= 0:
        fail("the viewer's player does not play with sound: %s" % json.dumps(joined))
    if joined["sound_ms"] is None or joined["audio_peak"] < 0.05:
        fail("the viewer plays no sound: first sound %s, peak level %s" % (joined["sound_ms"], joined["audio_peak"]))
    if changed["seen_ms"] is None:
        fail("the desktop changed to %s, the viewer still shows %s" % (CHANGE, changed["patch_rgb"]))
    print("PASS (%s on joining)" % ("the desktop" if close(rgb, STILL, tolerance=8) else "the placeholder"))


main()
