#!/usr/bin/python3
"""CPU per captured 1080p picture: the X11 capture (MIT-SHM grab of an animated Xvfb root)
against the Wayland capture (ScreenCast portal + PipeWire from headless sway, with
weston-smoke animating), 30 attempts per second, in the same run. Each line gives our
process's CPU per picture (grab, copy, BGRA → I420 into the rings) and the display side's
(Xvfb; or sway + portal backend + PipeWire + portal) per picture. Never fails on timing.

Usage: capture_cost_x11_vs_wayland.py BUILD_DIR [SECONDS]
"""
import os
import re
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
seconds = sys.argv[2] if len(sys.argv) > 2 else "20"
bench = os.path.join(build, "bench/media/e2e/bench_capture_cost")
animator = os.path.join(build, "bench/media/e2e/bench_x11_animator")
stack = os.path.join(top, "tests/integration/wayland/wayland_stack.py")


def parse(text):
    line = next((l for l in text.splitlines() if l.startswith("layer=")), None)
    if not line:
        return None
    return {k: v for k, v in (kv.split("=", 1) for kv in line.split())}


def x11():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten",
                             "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    env = dict(os.environ, DISPLAY=":" + number.decode().strip(), BENCH_DISPLAY_PIDS=str(xvfb.pid))
    env.pop("WAYLAND_DISPLAY", None)
    anim = subprocess.Popen([animator], env=env)
    try:
        time.sleep(1)
        # The animator's own drawing is not the capture's cost: only Xvfb is counted.
        out = subprocess.run([bench, "x11", seconds], env=env, capture_output=True, text=True, timeout=300)
        return parse(out.stdout), out.stderr
    finally:
        for p in (anim, xvfb):
            p.terminate()
            p.wait()


def wayland():
    # Inside the test desktop: weston-smoke keeps the output changing; the display side is
    # sway, the portal backend, PipeWire (+ WirePlumber) and the portal.
    inner = ("weston-smoke >/dev/null 2>&1 & anim=$!; sleep 1; "
             "BENCH_DISPLAY_PIDS=$(echo \"$WAYLAND_STACK_PIDS\" | tr ' ' '\\n' | "
             "grep -E '^(sway|backend|pipewire|wireplumber|portal)=' | cut -d= -f2 | tr '\\n' ' ') "
             f"{bench} wayland {seconds}; status=$?; kill $anim; exit $status")
    out = subprocess.run([sys.executable, stack, "--", "/bin/sh", "-c", inner], capture_output=True, text=True,
                         timeout=400)
    return parse(out.stdout), out.stderr


results = {}
for name, run in (("x11", x11), ("wayland", wayland)):
    figures, err = run()
    if not figures:
        print(f"{name}: no figures\n{err[-2000:]}")
        continue
    results[name] = figures
    print(f"{name:8s} {figures['size']} frames={figures['frames']:>5s} in {figures['seconds']} s  "
          f"ours {figures['own_ms_per_frame']:>6s} ms/frame  display side {figures['display_ms_per_frame']:>6s} ms/frame")
if len(results) == 2:
    x, w = results["x11"], results["wayland"]
    own = float(w["own_ms_per_frame"]) / max(float(x["own_ms_per_frame"]), 1e-9)
    total = (float(w["own_ms_per_frame"]) + float(w["display_ms_per_frame"])) / max(
        float(x["own_ms_per_frame"]) + float(x["display_ms_per_frame"]), 1e-9)
    print(f"wayland/x11: ours {own:.2f}x, ours + display side {total:.2f}x")
