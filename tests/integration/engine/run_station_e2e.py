"""The main road end to end: the engine host streams an Xvfb desktop painted one colour and a
tone played into a PulseAudio null sink; in another network namespace headless Chromium plays
the live-view player page and aiortc watches as a second, independent viewer.

  run_station_e2e.py ENGINE_HOST WEBROOT WORK_DIR
"""
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
host_binary, webroot, work = sys.argv[1:4]
tag = "%d" % (os.getpid() % 100000)
ns_a, ns_b = "lcsa" + tag, "lcsb" + tag
veth_a, veth_b = "vsa" + tag, "vsb" + tag
net = "10.213.%d" % (20 + os.getpid() % 80)
STATION, VIEWER = net + ".1", net + ".2"
PAINT = (208, 32, 32)  # the desktop's colour
VIEW_SECONDS = 20

procs = []  # started here, ended by pid


def sh(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


def start(cmd, **kw):
    p = subprocess.Popen(cmd, **kw)
    procs.append(p)
    return p


def in_ns(ns, *cmd):
    return ["ip", "netns", "exec", ns] + list(cmd)


def make_namespaces():
    sh("ip", "netns", "add", ns_a)
    sh("ip", "netns", "add", ns_b)
    sh("ip", "link", "add", veth_a, "netns", ns_a, "type", "veth", "peer", "name", veth_b, "netns", ns_b)
    sh("ip", "-n", ns_a, "addr", "add", STATION + "/24", "dev", veth_a)
    sh("ip", "-n", ns_b, "addr", "add", VIEWER + "/24", "dev", veth_b)
    for ns, dev in ((ns_a, veth_a), (ns_b, veth_b)):
        sh("ip", "-n", ns, "link", "set", dev, "up")
        sh("ip", "-n", ns, "link", "set", "lo", "up")


def start_desktop(run_dir):
    """Xvfb in the station's namespace, its root painted PAINT; returns the DISPLAY text."""
    read_fd, write_fd = os.pipe()
    start(in_ns(ns_a, "Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                "-noreset"), pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.time() + 15
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        fail("Xvfb did not start")
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(in_ns(ns_a, "xsetroot", "-solid", "#%02x%02x%02x" % PAINT), env=env, check=True)
    # The desktop keeps changing between two close shades, so pictures keep flowing.
    shades = ["#%02x%02x%02x" % PAINT, "#%02x%02x%02x" % (PAINT[0] - 8, PAINT[1] + 8, PAINT[2] + 8)]
    start(in_ns(ns_a, "sh", "-c", 'while :; do for c in "$@"; do xsetroot -solid "$c"; sleep 0.25; done; done', "sh",
                *shades), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return display


def start_sound(run_dir):
    """A private PulseAudio with a null sink "cast" playing a 440 Hz tone; returns its runtime dir."""
    runtime = os.path.join(run_dir, "pulse")
    os.makedirs(runtime)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=run_dir)
    start(in_ns(ns_a, "pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
                "--disallow-exit", "--load=module-native-protocol-unix",
                "--load=module-null-sink sink_name=cast rate=48000 channels=2"),
          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if subprocess.run(in_ns(ns_a, "pactl", "info"), env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    else:
        fail("pulseaudio did not start")
    tone = os.path.join(run_dir, "tone.wav")
    with wave.open(tone, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        frames = bytearray()
        for i in range(48000 * 60):
            v = int(12000 * math.sin(2 * math.pi * 440 * i / 48000))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))
    start(in_ns(ns_a, "paplay", "--device=cast", tone), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return runtime


def write_player_page(page_dir):
    """A page shaped like the station's live-view page, served from the viewer's side."""
    shutil.copytree(os.path.join(webroot, "h5"), os.path.join(page_dir, "h5"))
    with open(os.path.join(page_dir, "live.html"), "w") as f:
        f.write('<!DOCTYPE html><html><head><title>luma live</title><meta charset="utf-8">'
                '<link rel="stylesheet" href="/h5/srslive/app.min.css"><script type="text/javascript" '
                'src="/h5/tele/base.min.js"></script></head><body><div class="main2-container container">'
                '<div class="url-container row"><input type="hidden" id="txt_url" disabled class="url-input" '
                'value="%s:1988"><button id="btn_play">play</button><button id="btn_stop">stop</button></div>'
                '<div class="video-continer"><video id="rtc_media_player" class="video-js vjs-fluid" height="80%%">'
                '</video></div></div><script src="/h5/srslive/app.min.js"></script></body></html>' % STATION)


def close(a, b, tolerance=48):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def main():
    os.makedirs(work, exist_ok=True)
    modules = os.path.join(work, "node_modules")
    if not os.path.isdir(os.path.join(modules, "playwright-core")):
        subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix", work, "playwright-core@1"],
                       check=True, stdout=subprocess.DEVNULL)
    run_dir = tempfile.mkdtemp(prefix="station-e2e-")
    make_namespaces()
    display = start_desktop(run_dir)
    runtime = start_sound(run_dir)

    station_dir = os.path.join(run_dir, "station")
    os.makedirs(station_dir)
    with open(os.path.join(station_dir, "rill_config.ini"), "w") as f:
        f.write("[sys]\nlogLevel=3\n")
    station_log = open(os.path.join(run_dir, "station.log"), "w")
    station = start(in_ns(ns_a, os.path.abspath(host_binary)), cwd=station_dir, stdout=station_log,
                    stderr=subprocess.STDOUT, env=dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime))
    for _ in range(100):
        if subprocess.run(in_ns(ns_a, "sh", "-c", "exec 3<>/dev/tcp/127.0.0.1/1988", ), capture_output=True,
                          executable="/bin/bash").returncode == 0:
            break
        time.sleep(0.1)

    page_dir = os.path.join(run_dir, "page")
    os.makedirs(page_dir)
    write_player_page(page_dir)
    start(in_ns(ns_b, "/usr/bin/python3", "-m", "http.server", "8080", "--bind", VIEWER, "--directory", page_dir),
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)

    chromium = start(in_ns(ns_b, "node", os.path.join(HERE, "chromium_player.js"),
                           "http://%s:8080/live.html" % VIEWER, str(VIEW_SECONDS)),
                     stdout=subprocess.PIPE, text=True, env=dict(os.environ, NODE_PATH=modules))
    aiortc = start(in_ns(ns_b, "/usr/bin/python3", os.path.join(HERE, "aiortc_station_viewer.py"),
                         STATION + ":1988", "8"), stdout=subprocess.PIPE, text=True)
    c_out, _ = chromium.communicate(timeout=120)
    a_out, _ = aiortc.communicate(timeout=120)

    station.send_signal(signal.SIGTERM)
    try:
        station.wait(timeout=20)
    except subprocess.TimeoutExpired:
        station.kill()
        fail("the engine host did not stop within 20 s of SIGTERM")
    station_log.close()
    with open(os.path.join(run_dir, "station.log")) as f:
        log = f.read()
    print("station log (tail):\n" + "\n".join(log.splitlines()[-15:]))
    print("chromium: " + c_out.strip())
    print("aiortc: " + a_out.strip(), flush=True)
    if station.returncode != 0:
        fail("the engine host ended with %d" % station.returncode)

    c = json.loads(c_out.strip().splitlines()[-1])
    a = json.loads(a_out.strip().splitlines()[-1])
    if "error" in c:
        fail("Chromium: " + c["error"])
    if not c["playing"]:
        fail("the player never played")
    if "error" in a:
        fail("aiortc: " + a["error"])
    if c["video_frames"] < 5 or (c["width"], c["height"]) != (640, 480):
        fail("Chromium decoded %d frames of %dx%d" % (c["video_frames"], c["width"], c["height"]))
    if not close(c["patch_rgb"], PAINT):
        fail("Chromium's picture shows %s, the desktop is %s" % (c["patch_rgb"], PAINT))
    if c["audio_packets"] < 50 or c["audio_peak"] < 0.05:
        fail("Chromium got %d audio packets, peak level %s" % (c["audio_packets"], c["audio_peak"]))
    if a["video_frames"] < 3 or a["sizes"] != [[640, 480]]:
        fail("aiortc decoded %d frames of sizes %s" % (a["video_frames"], a["sizes"]))
    if not a["centre_rgb"] or not close(a["centre_rgb"], PAINT):
        fail("aiortc's picture shows %s, the desktop is %s" % (a["centre_rgb"], PAINT))
    if a["audio_frames"] < 50 or a["audio_peak"] < 1000:
        fail("aiortc got %d audio frames, peak %d" % (a["audio_frames"], a["audio_peak"]))
    print("PASS")


try:
    main()
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
    for ns in (ns_a, ns_b):
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
