"""Glass-to-glass latency of the station against a GStreamer pipeline on the same desktop, as a
viewer's browser sees it: `lumacast --headless` (or gst_webrtc_peer.py) in one namespace, headless
Chromium on glass_to_glass.html in the other. A 400x300 square in the middle of the station's
desktop changes colour every 0.7 s, cycling through four colours (g2g_flipper.py, the wall-clock
time read right after XSync of each paint); the page reads the square's colour in every frame the
<video> presents (requestVideoFrameCallback and a canvas), and a flip's latency is the time from
its paint to the frame that starts the picture's run of its colour, runs and flips matched in
order (both namespaces read the host's one wall clock).

Cells: 1280x720 still except the square, and 1920x1080 busy (the animator's moving bars and
blocks, about 30 changes a second, around the square), each with Chromium alone ("1") and with
20 light load viewers attached besides (bench_load_viewer, "20"). Each run measures every cell
for ours and then GStreamer's, alternating, FLIPS flips each; the table pools the runs (RUNS x
FLIPS flips per cell) and gives each run's p50 too. Both pipelines encode FPS frames a second
(25 unless --fps): the station's [video] frame, and ximagesrc's framerate caps.

A change the page never shows (within 8 s) is counted apart, not in the figures. Prints p50, p95
and max per cell for both, the ratio of the p50s, and the goals (ours at 1080p busy: p50 <= 100 ms,
p95 <= 180 ms, p50 <= 0.8x GStreamer's), and the time from paint to the shown frame's last packet
(the page's receive time) to tell the sender's share from the browser's; timings are figures, never
a pass or a failure. Runs as root (network namespaces); the full set takes about 15 minutes.

  run_glass_to_glass.py [BUILD_DIR [WORK_DIR]] [--runs 3] [--flips 20] [--fps 25]
      [--cells 720p/1,720p/20,1080p-busy/1,1080p-busy/20] [--pipelines ours,gst] [--json OUT]

With load viewers, each run's line gives how many of them were connected at the end and the video
packets and frames they received in their window, which opens once they are all set up and closes
when Chromium's measurement ends; a cell whose load viewers got no video is reported as an error.

BUILD_DIR holds src/app/lumacast, bench/engine/bench_load_viewer and
bench/media/e2e/bench_x11_animator (default build/default).
GStreamer's side needs the Debian packages in bench/station/deps.txt:
  apt-get install $(sed 's/#.*//' bench/station/deps.txt)
"""
import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
sys.path.insert(0, os.path.join(ROOT, "bench", "engine"))
from lumacast_test import StationEnv, StationProgram, check_playwright  # noqa: E402
from run_engine_bench import LineReader  # noqa: E402
from g2g_flipper import COLOURS  # noqa: E402
from run_press_to_picture import percentile  # noqa: E402

DESKTOPS = {"720p": (1280, 720, False), "1080p-busy": (1920, 1080, True)}
SQUARE = (400, 300)
GST_PORT = 1990
PAGE_PORT = 8080  # the origin StationEnv.allow_player_page allows
CONFIG = ("[sys]\nlogLevel=3\n[video]\nwidth={w}\nheight={h}\noutWidth={w}\noutHeight={h}\nframe={fps}\n"
          "[rtc]\nsessionTimeout=5000000\n")
TOLERANCE = 48  # per channel: the colour conversions differ by up to ~15
HORIZON_MS = 8000  # a flip not shown within this is counted as not shown


def classify(rgb):
    """The index of the flipper's colour the sample shows, or None."""
    for i, c in enumerate(COLOURS):
        if all(abs(a - b) <= TOLERANCE for a, b in zip(rgb, c)):
            return i
    return None


def runs_of(frames, since_ms):
    """The picture's colour runs from since_ms on: [(colour, index of the run's first frame)],
    frames that show none of the flipper's colours left out."""
    runs = []
    for i, f in enumerate(frames):
        if f[0] < since_ms:
            continue
        colour = classify(f[3:6])
        if colour is not None and (not runs or runs[-1][0] != colour):
            runs.append((colour, i))
    return runs


def match(mapped, flips, frames, hold):
    """Per flip: (paint to the first frame of the run of its colour, that frame's receive time minus
    the paint) in ms, or None for a change the picture never showed. Each shown flip starts one run
    of its colour, in order: the runs after the first run of the window's first colour that lasts
    half the hold (what the square's area showed before the window cannot pass for it) are given
    to the flips one by one, so a lag of several periods is still measured right. The colours
    cycle, so a run's colour tells how many changes before it were never shown (up to three)."""
    runs = runs_of(frames, mapped * 1000.0)
    pos = None
    for r, (colour, i) in enumerate(runs):
        # Shown until the next run begins (a still picture may come as one frame).
        end = frames[runs[r + 1][1]][0] if r + 1 < len(runs) else frames[-1][0]
        if colour == 0 and end - frames[i][0] >= hold * 500:
            pos = r + 1
            break
    out = [None] * len(flips)
    k = 0
    for colour, i in runs[pos:] if pos is not None else []:
        if k >= len(flips):
            break
        flip = k + (colour - flips[k][1]) % len(COLOURS)
        if flip >= len(flips):
            break
        t_ms = flips[flip][0] * 1000.0
        at = frames[i]
        if at[0] <= t_ms or at[0] - t_ms > HORIZON_MS:
            continue  # not this flip's picture after all: a colour that passed for one
        out[flip] = (at[0] - t_ms, None if at[2] is None else at[2] - t_ms)
        k = flip + 1
    return out


def read_line(proc, timeout):
    """The next line of proc's standard output within timeout seconds, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.time()))
        if ready:
            line = proc.stdout.readline()
            return line.rstrip("\n") if line else None
    return None


def stop(proc, timeout=10):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Bench:
    def __init__(self, env, build, args, page_url):
        self.env, self.build, self.args, self.page_url = env, build, args, page_url
        self.load_viewer = os.path.join(build, "bench", "engine", "bench_load_viewer")

    def start_load(self, server, viewers):
        proc = self.env.start_viewer([self.load_viewer, "--server", server, "--bind", self.env.viewer_ip,
                                      "--viewers", str(viewers), "--seconds", "600", "--settle", "1.0",
                                      "--threads", "2"])
        reader = LineReader(proc)
        if not reader.wait_for("WINDOW_START", 60 + viewers * 0.5):
            stop(proc)
            return None, "the load viewers never opened their window"
        return (proc, reader), None

    def stop_load(self, loaded):
        proc, reader = loaded
        proc.terminate()
        result = reader.last_json(20) or {}
        proc.wait(timeout=20)
        time.sleep(1.0)  # the closed sessions go
        return result

    def measure(self, signal, width, height, query=""):
        """One Chromium viewer through `signal` (or what query asks the page for, e.g. a Janus
        server) and FLIPS flips: {"g2g": [...], "rx": [...], ...}."""
        sx, sy = (width - SQUARE[0]) // 2, (height - SQUARE[1]) // 2
        # The middle half of the square in each direction, as fractions of the picture.
        region = ",".join("%.5f" % v for v in (
            (sx + SQUARE[0] / 4) / width, (sy + SQUARE[1] / 4) / height, SQUARE[0] / 2 / width, SQUARE[1] / 2 / height))
        url = "%s?signal=%s&region=%s" % (self.page_url, signal, region)
        if query:
            url += "&" + query
        hold = 3.0
        budget = 20 + hold + self.args.flips * 0.7 + HORIZON_MS / 1000.0
        viewer = self.env.start(self.env.in_viewer("node", os.path.join(HERE, "glass_to_glass.js"), url,
                                                   str(int(budget + 30))),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        flipper = None
        try:
            first = read_line(viewer, 40)
            if first != "PLAYING":
                return {"error": "viewer: %s" % first}
            flipper = self.env.start(self.env.in_station(
                "/usr/bin/python3", os.path.join(HERE, "g2g_flipper.py"), "%dx%d+%d+%d" % (SQUARE + (sx, sy)),
                "--count", str(self.args.flips), "--hold", str(hold), "--tail", str(HORIZON_MS / 1000.0 + 5)),
                stdout=subprocess.PIPE, text=True, env=dict(os.environ, DISPLAY=self.env.display))
            line = read_line(flipper, budget)
            if not line:
                return {"error": "the flipper printed nothing (exit %s)" % flipper.poll()}
            painted = json.loads(line)
            flips = painted["flips"]
            # The page waits for the last change (up to the horizon), then gives its frames.
            last_t, last_colour = flips[-1]
            viewer.stdin.write(json.dumps({"after": last_t * 1000.0, "rgb": COLOURS[last_colour],
                                           "tolerance": TOLERANCE, "timeout": HORIZON_MS + 2000}) + "\n")
            viewer.stdin.flush()
            line = read_line(viewer, HORIZON_MS / 1000.0 + 30)
            page = json.loads(line) if line else {"error": "no frames"}
        finally:
            stop(viewer)
            if flipper:
                stop(flipper)
        if "frames" not in page:
            return {"error": "viewer: %s" % page.get("error")}
        frames = page["frames"]
        matched = match(painted["mapped"], flips, frames, hold)
        # The page's frame times (timeOrigin + the callback's time) against Date.now() in the same
        # callback: how far the two clocks of the page are apart (a few ms: the callback runs after
        # the frame's time).
        skew = statistics.median(f[1] - f[0] for f in frames) if frames else None
        return {"g2g": [m[0] if m else None for m in matched], "rx": [m[1] if m else None for m in matched],
                "frames": len(frames), "fps": (len(frames) - 1) / ((frames[-1][0] - frames[0][0]) / 1000.0)
                if len(frames) > 1 else None, "clock_skew_ms": skew, "raw": {"mapped": painted["mapped"],
                                                                              "flips": flips, "frames": frames}}


class Ours:
    name = "ours"

    def __init__(self, env, build, fps):
        self.env, self.fps = env, fps
        self.program = StationProgram(env, os.path.join(build, "src", "app", "lumacast"), os.path.join(ROOT, "webroot"))
        self.signal = env.signalling

    def start(self, width, height):
        self.program.start(config=self.env.allow_player_page(CONFIG.format(w=width, h=height, fps=self.fps),
                                                             PAGE_PORT))
        kind, value = self.program.wait_for_result(40)
        return None if kind == "url" else "the station did not start: status %s" % value

    def stop(self):
        self.program.stop()
        # The encoder's own account of its pace (a line every ten seconds).
        with open(self.program.log_path, errors="replace") as f:
            lines = f.read().splitlines()
        for line in lines:
            if "video encoder:" in line:
                print("  ours: " + line.strip(), flush=True)


class GstPeer:
    name = "gst"

    def __init__(self, env, fps):
        self.env, self.fps, self.proc = env, fps, None
        self.signal = "%s:%d" % (env.station_ip, GST_PORT)
        self.log_path = os.path.join(env.run_dir, "gst.log")

    def start(self, width, height):
        env = dict(os.environ, DISPLAY=self.env.display, XDG_RUNTIME_DIR=self.env.pulse_runtime)
        self.proc = self.env.start(self.env.in_station("/usr/bin/python3", os.path.join(HERE, "gst_webrtc_peer.py"),
                                                       self.env.station_ip, str(GST_PORT), "--fps", str(self.fps)),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        self.reader = LineReader(self.proc)
        if not self.reader.wait_for("LISTENING", 20):
            return "the GStreamer peer did not start: %s" % self.proc.poll()
        return None

    def stop(self):
        stop(self.proc)
        for line in self.reader._lines_for(0.5):  # anything but the per-viewer lines
            if not line.startswith("viewer "):
                print("  gst: " + line, flush=True)


def fmt(value):
    return "n/a" if value is None else "%.0f" % value


def summary(results):
    """Pooled p50/p95/max over every run's shown flips, each run's p50, flips never shown."""
    pooled = [v for r in results for v in r.get("g2g", [])]
    return {"p50": percentile(pooled, 50), "p95": percentile(pooled, 95), "max": percentile(pooled, 100),
            "n": sum(1 for v in pooled if v is not None), "missed": sum(1 for v in pooled if v is None),
            "runs_p50": [percentile(r.get("g2g", []), 50) for r in results],
            "rx_p50": percentile([v for r in results for v in r.get("rx", [])], 50),
            "errors": [r["error"].splitlines()[0][:100] for r in results if "error" in r]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("work", nargs="?", default=None)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--flips", type=int, default=20, help="flips per cell and run")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--cells", default="720p/1,720p/20,1080p-busy/1,1080p-busy/20")
    parser.add_argument("--pipelines", default="ours,gst")
    parser.add_argument("--json", help="writes every flip's figures there")
    # GStreamer's side is measured with the load viewers too; the flag that asked for it still parses.
    parser.add_argument("--gst-load", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-station-work"))
    os.makedirs(work, exist_ok=True)
    cells = [c.split("/") for c in args.cells.split(",") if c]
    for desktop, viewers in cells:
        if desktop not in DESKTOPS or viewers not in ("1", "20"):
            sys.exit("unknown cell %s/%s (desktops: %s; viewers 1 or 20)" % (desktop, viewers, ", ".join(DESKTOPS)))
    pipelines = [p for p in args.pipelines.split(",") if p]
    results = {}  # (desktop, viewers, pipeline) -> [run results]
    started = time.time()
    with StationEnv(work, tag="g") as env:
        check_playwright()
        page_dir = os.path.join(env.run_dir, "g2g-page")
        os.makedirs(page_dir)
        shutil.copy(os.path.join(HERE, "glass_to_glass.html"), page_dir)
        env.start(env.in_viewer("/usr/bin/python3", "-m", "http.server", str(PAGE_PORT), "--bind", env.viewer_ip,
                                "--directory", page_dir), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        page_url = "http://%s:%d/glass_to_glass.html" % (env.viewer_ip, PAGE_PORT)
        env.start_sound(seconds=30)  # the null sink's monitor gives silence after the tone
        bench = Bench(env, build, args, page_url)
        sides = {"ours": Ours(env, build, args.fps), "gst": GstPeer(env, args.fps)}
        for desktop in [d for d in DESKTOPS if any(c[0] == d for c in cells)]:
            width, height, busy = DESKTOPS[desktop]
            env.start_desktop(geometry="%dx%dx24" % (width, height), moving=False)
            xvfb = env.procs[-1]
            animator = None
            if busy:
                animator = env.start(env.in_station(os.path.join(build, "bench", "media", "e2e", "bench_x11_animator")),
                                     env=dict(os.environ, DISPLAY=env.display), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            for run in range(args.runs):
                for name in pipelines:
                    side = sides[name]
                    error = side.start(width, height)
                    for d, viewers in cells:
                        if d != desktop:
                            continue
                        key = (desktop, viewers, name)
                        if error:
                            result = {"error": error}
                        else:
                            loaded, result = None, None
                            if viewers == "20":
                                loaded, load_error = bench.start_load(side.signal, 20)
                                if load_error:
                                    result = {"error": load_error}
                            if result is None:
                                result = bench.measure(side.signal, width, height)
                            if loaded:
                                load = bench.stop_load(loaded)
                                result["load_viewers"] = {k: load.get(k) for k in (
                                    "viewers", "connected", "video_packets", "assembled_video_frames")}
                                if not load.get("video_packets"):
                                    result = {"error": "the load viewers received no video", "load_viewers":
                                              result["load_viewers"]}
                        results.setdefault(key, []).append(result)
                        s = summary([result])
                        lv = result.get("load_viewers")
                        print("run %d %-11s %2s viewer(s) %-4s: p50 %s ms p95 %s ms max %s ms (%d flips shown, %d not, "
                              "%s frames/s)%s%s" % (run + 1, desktop, viewers, name, fmt(s["p50"]), fmt(s["p95"]),
                                                    fmt(s["max"]), s["n"], s["missed"], fmt(result.get("fps")),
                                                    "; load viewers: %s/%s connected, %s video packets, %s frames" % (
                                                        lv["connected"], lv["viewers"], lv["video_packets"],
                                                        lv["assembled_video_frames"]) if lv else "",
                                                    ("  ERROR " + result["error"]) if "error" in result else ""),
                              flush=True)
                    side.stop()
                    time.sleep(1.0)
            if animator:
                stop(animator)
            stop(xvfb)

    if args.json:  # every flip, and the page's frames ([time, Date.now(), receive time, r, g, b, count, RTP ts])
        with open(args.json, "w") as f:
            json.dump({"/".join(k): v for k, v in results.items()}, f)
    print("\nGlass to glass, headless Chromium, %d fps, %d run(s) x %d flips per cell (%.0f s in all); "
          "ms, pooled over the runs" % (args.fps, args.runs, args.flips, time.time() - started))
    head = ("%-22s | %-20s | %-20s | %-9s | %-19s | %-19s | %s" %
            ("cell", "ours p50/p95/max", "gst p50/p95/max", "ours/gst", "ours p50 per run", "gst p50 per run", "goal"))
    print(head)
    print("-" * len(head))
    for desktop, viewers in cells:
        o = summary(results.get((desktop, viewers, "ours"), []))
        g = summary(results.get((desktop, viewers, "gst"), []))
        ratio = o["p50"] / g["p50"] if o["p50"] is not None and g["p50"] else None
        goal = "p50 <= 100, p95 <= 180, <= 0.8x gst" if desktop == "1080p-busy" else "-"
        notes = []
        for name, s in (("ours", o), ("gst", g)):
            if s["missed"]:
                notes.append("%s never showed %d flips" % (name, s["missed"]))
            for e in sorted(set(s["errors"])):
                notes.append("%s: %s" % (name, e))
        print("%-22s | %-20s | %-20s | %-9s | %-19s | %-19s | %s%s" % (
            "%s, %s viewer%s" % (desktop, viewers, "" if viewers == "1" else "s"),
            "/".join(fmt(o[k]) for k in ("p50", "p95", "max")), "/".join(fmt(g[k]) for k in ("p50", "p95", "max")),
            "n/a" if ratio is None else "%.2f" % ratio, " ".join(fmt(v) for v in o["runs_p50"]),
            " ".join(fmt(v) for v in g["runs_p50"]), goal, ("  (" + "; ".join(notes) + ")") if notes else ""))
    print("paint to the frame's last packet received, p50: " + ", ".join(
        "%s/%s %s %s" % (d, v, name, fmt(summary(results.get((d, v, name), []))["rx_p50"]))
        for d, v in cells for name in pipelines))


if __name__ == "__main__":
    main()
