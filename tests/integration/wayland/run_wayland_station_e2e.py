#!/usr/bin/python3
"""The station on a Wayland desktop end to end: the engine host, in the station's network
namespace and as the desktop's unprivileged user, captures headless sway (one colour, a small
animated window in a corner) through the ScreenCast portal and PipeWire (captureLayer=auto,
chosen from the session) while a tone plays into a PulseAudio null sink; in the other namespace headless Chromium plays the live-view player page.
The picture must show the painted colour at the desktop's size, and the sound must arrive.

With a backend that cannot cast (BACKEND "stock": Debian's, which fails Start without a GPU;
"none": no ScreenCast backend), the host says so plainly, once, and the viewer still plays the
sound, with a black picture.

  run_wayland_station_e2e.py ENGINE_HOST WEBROOT WORK_DIR [BACKEND]

Exit status 77 when the Wayland desktop cannot start here (see wayland_stack.py).
"""
import json
import os
import subprocess
import sys

from lumacast_test import StationEnv, check_playwright, close, fail, tone_file
from wayland_stack import SKIP, Skip, Stack

HERE = os.path.dirname(os.path.abspath(__file__))

host_binary, webroot, work = sys.argv[1:4]
backend = sys.argv[4] if len(sys.argv) > 4 else "patched"
REFUSALS = {
    "stock": "Wayland screen capture failed: the portal's backend could not start the screen cast",
    "none": "Wayland screen capture failed: the desktop portal offers no screen cast for this desktop",
}
VIEW_SECONDS = 20
PAINT = (31, 122, 60)
SIZE = (640, 480)


def main():
    os.makedirs(work, exist_ok=True)
    stack = Stack(backend, "%dx%d" % SIZE)
    try:
        stack.up()
    except Skip as e:
        stack.down()
        print(f"SKIP: the Wayland desktop cannot start here: {e}", flush=True)
        sys.exit(SKIP)
    code, c_out, log = None, "", ""
    try:
        with StationEnv(work, tag="w") as env:
            check_playwright()
            # The desktop one colour, with weston-smoke animating in the bottom right-hand corner
            # (away from the patch the viewer samples), so that pictures keep flowing. Repainting
            # the background instead would show sway's grey between two swaybg processes.
            subprocess.run(["swaymsg", "-q", "output", stack.env["WAYLAND_STACK_OUTPUT"], "bg",
                            "#%02x%02x%02x" % PAINT, "solid_color"], env=stack.env, preexec_fn=stack._demote,
                           check=True)
            stack.start("smoke", ["weston-smoke"])
            move = ["swaymsg", '[app_id="org.freedesktop.weston.smoke"] floating enable, move position %d %d'
                    % (SIZE[0] - 200, SIZE[1] - 200)]
            stack.wait_for("weston-smoke's window", lambda: subprocess.run(
                move, env=stack.env, preexec_fn=stack._demote, capture_output=True).returncode == 0)
            # Sound for the desktop's user: its own PulseAudio with a null sink playing a tone.
            stack.start("pulseaudio", ["pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
                                       "--disallow-exit", "--load=module-native-protocol-unix",
                                       "--load=module-null-sink sink_name=cast rate=48000 channels=2"])
            stack.wait_for("PulseAudio", lambda: os.path.exists(os.path.join(stack.env["XDG_RUNTIME_DIR"], "pulse",
                                                                              "native")))
            tone = os.path.join(stack.env["WAYLAND_STACK_WORKDIR"], "tone.wav")
            tone_file(tone)
            stack.start("paplay", ["paplay", "--device=cast", tone])

            # The host: in the station's namespace, as the desktop's user, in a run directory of
            # its own; the capture layer is left to the session (auto).
            station_dir = os.path.join(stack.env["WAYLAND_STACK_WORKDIR"], "station")
            os.makedirs(station_dir)
            with open(os.path.join(station_dir, "rill_config.ini"), "w") as f:
                f.write(env.allow_player_page("[sys]\nlogLevel=3\n[video]\ncaptureLayer=auto\n"))
            os.chown(station_dir, stack.uid, stack.gid)
            env.start_host_process(env.in_station("setpriv", f"--reuid={stack.uid}", f"--regid={stack.gid}",
                                                  "--clear-groups", "--", stack.reachable(host_binary)),
                                   station_dir, stack.env)
            if not env.wait_for_signalling():
                fail("the engine host does not listen on 1988:\n" + env.host_output())
            expected = REFUSALS.get(backend, "Wayland screen cast of node")
            if not env.wait_for_output(expected, 20):
                fail("the host did not say \"%s\":\n%s" % (expected, env.host_output()))

            page = env.serve_player_page(webroot)
            chromium = env.start_viewer(["node", os.path.join(HERE, "..", "engine", "chromium_player.js"), page,
                                         str(VIEW_SECONDS)])
            c_out, _ = chromium.communicate(timeout=120)
            code = env.stop_host()
            log = env.host_output()
    finally:
        stack.down()
    print("station log (tail):\n" + "\n".join(log.splitlines()[-15:]))
    print("chromium: " + c_out.strip(), flush=True)
    if code != 0:
        fail("the engine host ended with %s" % code)
    if "screen capture through the Wayland ScreenCast portal" not in log:
        fail("the host did not choose the Wayland capture")
    c = json.loads(c_out.strip().splitlines()[-1])
    if "error" in c:
        fail("Chromium: " + c["error"])
    if c["audio_packets"] < 50 or c["audio_peak"] < 0.05:
        fail("Chromium got %d audio packets, peak level %s" % (c["audio_packets"], c["audio_peak"]))
    if backend in REFUSALS:
        if "screen capture is off: viewers get sound with a black picture" not in log:
            fail("the host did not say that the capture is off")
        if log.count(REFUSALS[backend]) != 1:
            fail("the refusal was said %d times" % log.count(REFUSALS[backend]))
        if not c["playing"] or not close(c["patch_rgb"], (0, 0, 0), tolerance=8):
            fail("Chromium should play a black picture: playing %s, colour %s" % (c["playing"], c["patch_rgb"]))
        print("PASS (sound with a black picture)")
        return
    if not c["playing"]:
        fail("the player never played")
    if c["video_frames"] < 5 or (c["width"], c["height"]) != SIZE:
        fail("Chromium decoded %d frames of %dx%d" % (c["video_frames"], c["width"], c["height"]))
    if not close(c["patch_rgb"], PAINT, tolerance=8):
        fail("Chromium's picture shows %s, the desktop is %s" % (c["patch_rgb"], PAINT))
    print("PASS")


main()
