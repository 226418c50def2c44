"""Viewers on links of different strength, as their browsers see the station: `lumacast --headless`
shares a busy 1920x1080 desktop (the animator's moving bars and blocks, the "1080p-busy" cell of
run_glass_to_glass.py) with a still window of 12 px text and a still patch of one colour on top;
each headless Chromium viewer (a laptop-sized window) sits in a network namespace of its own with
its own veth to the station's, limited by tbf on the station's end (rate, 32 kbit burst, 200 ms
of queue).

Runs, each viewer's getStats (inbound video) read every second:
  alone     the clean viewer alone, SECONDS;
  together  one viewer per link of --links at once (clean and 4, 2, 1, 0.6 Mbit/s), SECONDS;
  step      one viewer whose link goes unlimited -> --step-mbit -> unlimited, --step-seconds each
            (read every half second).
Prints one table (link, frames/s, freezes per minute and frozen seconds as Chromium counts them,
seconds in which no new frame was decoded, mean received video bitrate, packets lost, key frames,
picture sizes seen, whether the picture shows the desktop, and how readable the text is); the
clean viewer together against alone; the step run's times to adapt down and up, with their
definitions. Text readability: the picture is drawn at the screen's size in the page (a smaller
picture scaled up as a screen shows it), the text window's inside cut out and compared with the
same rectangle of the X screen: SSIM of the luma (7x7 windows) and the correlation of the edge
strength; the score of a blank rectangle is printed as the floor. The work directory keeps each
viewer's last text crop (text-RUN-LINK.ppm) and whole picture at half size (screen-RUN-LINK.ppm)
to look at. Figures only; never a pass or
a failure. Runs as root (network namespaces, tc); about 4 minutes with the defaults.

  run_weak_link.py [BUILD_DIR [WORK_DIR]] [--seconds 60] [--links clean,4,2,1,0.6] [--fps 25]
      [--step] [--no-step] [--step-mbit 2] [--step-seconds 20] [--json OUT] [--ladder KEY=VALUE;...]

--step runs the step run only, --no-step leaves it out. BUILD_DIR holds src/app/lumacast and
bench/media/e2e/bench_x11_animator (default build/default).
"""
import argparse
import base64
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
from lumacast_test import (PAINT, Phone, StationEnv, StationProgram, check_playwright, close,  # noqa: E402
                           counter_over_time, value_at)

SCREEN = (1920, 1080)
TEXT_WINDOW = (72, 72, 760, 250)  # x, y, width, height
TEXT_INSIDE = (TEXT_WINDOW[0] + 24, TEXT_WINDOW[1] + 8, 700, 214)  # past the window's scroll bar and border
PATCH_WINDOW = (72, 760, 360, 220)
PATCH_REGION = ((PATCH_WINDOW[0] + 120) / SCREEN[0], (PATCH_WINDOW[1] + 70) / SCREEN[1], 120 / SCREEN[0],
                80 / SCREEN[1])
CONFIG = ("[sys]\nlogLevel=3\n[video]\nwidth={w}\nheight={h}\noutWidth={w}\noutHeight={h}\nframe={fps}\n"
          "[rtc]\nsessionTimeout=5000000\n")
TEXT = "\n".join([
    "Quarterly figures, draft 3: revenue 1,284,650.17; costs 977,302.48; margin 23.9 %.",
    "The meeting moves to Thursday 14:30 in room B-217; bring the signed forms (A4, two copies).",
    "Invoice 2026-0418 is overdue by 12 days: please settle 3,450.00 before the 30th of the month.",
    "$ grep -rn 'keyint' src/ | sort -k2 -t: | head -n 20 > /tmp/out.txt && wc -l /tmp/out.txt",
    "Passwords must have 12 characters or more, one digit (0-9) and one sign: !@#%&*?",
    "Mon Tue Wed Thu Fri Sat Sun  1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23",
    "The quick brown fox jumps over the lazy dog. PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS.",
    "Il y a 42 ans, l'ete etait chaud; ce soir la pluie tombe sur les toits gris de la ville.",
    "iIlL1| oO0 rnm vvw cl d ,.;: ()[]{} <> /\\ -_=+ ~` ^ 'a' \"b\"  WwMm 8B 5S 2Z 6G",
    "Total: 17 items, 3 pending, 1 failed; next run 02:15 UTC (in 6 h 41 min).",
    "Ship to: 221B Baker Street, London NW1 6XE; phone +44 20 7224 3688; ref. QX-55/7.",
    "Version 1.8.8.1 (build 4471), 64-bit; licence key 7F3K-Q9WZ-22LD-M0PA.",
    "End of page 1 of 4",
])


# --- text readability --------------------------------------------------------------------------
def luma(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


def box_mean(a, k):
    """The mean of every k x k window of a (valid windows only), through summed-area tables."""
    s = numpy.pad(a, ((1, 0), (1, 0))).cumsum(0).cumsum(1)
    return (s[k:, k:] - s[:-k, k:] - s[k:, :-k] + s[:-k, :-k]) / (k * k)


def ssim(x, y, k=7):
    """The mean SSIM of two grey pictures over k x k windows (8-bit range constants)."""
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mx, my = box_mean(x, k), box_mean(y, k)
    vx, vy = box_mean(x * x, k) - mx * mx, box_mean(y * y, k) - my * my
    cxy = box_mean(x * y, k) - mx * my
    return float((((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))).mean())


def edge_correlation(x, y):
    """The correlation of the two pictures' edge strength (gradient magnitude); 0 when one is flat."""
    def edges(a):
        gy, gx = numpy.gradient(a)
        return numpy.hypot(gx, gy).ravel()
    ex, ey = edges(x), edges(y)
    if ex.std() == 0 or ey.std() == 0:
        return 0.0
    return float(numpy.corrcoef(ex, ey)[0, 1])


def text_scores(reference, shown):
    x, y = luma(reference.astype(float)), luma(shown.astype(float))
    return ssim(x, y), edge_correlation(x, y)


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]) + rgb.astype(numpy.uint8).tobytes())


def screen_rectangle(env, x, y, w, h):
    """The X screen's pixels in a rectangle (ffmpeg's x11grab, without the pointer), h x w x 3."""
    out = subprocess.run(env.in_station("ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                                        "-video_size", "%dx%d" % (w, h), "-i", "%s+%d,%d" % (env.display, x, y),
                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"),
                         capture_output=True, check=True).stdout
    return numpy.frombuffer(out, numpy.uint8).reshape(h, w, 3)


# --- figures from a page's samples -------------------------------------------------------------
def figures(samples, start, end):
    """The viewer's received video from start to end (wall-clock seconds)."""
    def over(key):
        series = counter_over_time(samples, key)
        return value_at(series, end) - value_at(series, start)

    minutes = (end - start) / 60.0
    frames = counter_over_time(samples, "framesDecoded")
    inside = [s for s in samples if start <= s["t"] / 1000.0 <= end]
    # Seconds without a new decoded frame, from the samples a second apart (Chromium counts a
    # freeze only once frames come again; a picture that never moves again has none).
    still = sum(1 for a, b in zip(inside, inside[1:])
                if value_at(frames, b["t"] / 1000.0) == value_at(frames, a["t"] / 1000.0))
    sizes = {}
    for s in inside:
        if s.get("frameWidth"):
            size = "%dx%d" % (s["frameWidth"], s["frameHeight"])
            sizes[size] = sizes.get(size, 0) + 1
    received, lost = over("packetsReceived"), over("packetsLost")
    return {"fps": over("framesDecoded") / (end - start), "freezes_per_min": over("freezeCount") / minutes,
            "frozen_s": over("totalFreezesDuration"), "still_s": still,
            "kbit_s": over("bytesReceived") * 8 / 1000.0 / (end - start),
            "lost_pct": 100.0 * lost / (received + lost) if received + lost > 0 else None,
            "key_frames": over("keyFramesDecoded"), "sizes": sizes,
            "connections": len({s["pc"] for s in inside if s.get("pc")})}


# --- viewers -----------------------------------------------------------------------------------
class Viewer:
    """One Chromium viewer (a laptop's window) in the environment's viewer namespace (link None)
    or on a link of its own."""

    def __init__(self, env, name, label, link=None):
        self.name, self.label, self.link = name, label, link
        self.phone = Phone(env, link, shape="desktop")
        self.crops = []

    def crop(self, region=SCREEN + TEXT_INSIDE):
        """The text window's inside as the page shows it (or region: W H X Y CW CH, the picture scaled
        to W x H and the CW x CH pixels at X, Y), or None (no picture yet, or an error)."""
        answer = self.phone.ask("crop %d %d %d %d %d %d" % region, check=False)
        c = answer.get("crop")
        if not c:
            return None
        w, h = c["size"]
        return numpy.frombuffer(base64.b64decode(c["rgb"]), numpy.uint8).reshape(h, w, 3)

    def quit(self):
        self.phone.ask("quit", check=False)
        self.phone.proc.stdin.close()  # the driver ends with its input
        try:
            self.phone.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.phone.proc.kill()
            self.phone.proc.wait()


def viewer_on(env, name, index):
    """The viewer of one --links entry: "clean" (the viewer namespace's own link) or Mbit/s."""
    if name == "clean":
        return Viewer(env, name, "clean")
    return Viewer(env, name, "%g Mbit/s" % float(name), env.add_link("w%d" % index, float(name)))


def start_viewers(env, viewers, url, interval_ms, play_wait=40):
    """Opens the page on every viewer at once, waits (together at most play_wait s)
    until each plays and starts its samples; {label: True/False played}."""
    for v in viewers:
        v.phone.send("open " + url)
    for v in viewers:
        v.phone.answer("open", check=False)  # a flooded link may never finish the page's load
    for v in viewers:
        v.phone.ask("record %d" % interval_ms)
    deadline = time.monotonic() + play_wait
    # The page plays by itself, muted (a laptop's window has no touch to tap with; sound is not measured).
    return {v.label: v.phone.ask("wait playing,muted %d" % max(1, deadline - time.monotonic()))["ok"]
            for v in viewers}


def watch(env, viewers, url, seconds, reference, work, run):
    """Every viewer plays for seconds; their figures, with text scores from three crops."""
    played = start_viewers(env, viewers, url, 1000)
    time.sleep(5)  # the start's key frames and first seconds are not the link's steady state
    start = time.time()
    for part in (1, 2, 3):
        time.sleep(start + seconds * part / 3.0 - time.time())
        for v in viewers:
            shown = v.crop()
            if shown is not None:
                v.crops.append(shown)
    end = time.time()
    time.sleep(1.5)  # the sample after the end
    results = {}
    for v in viewers:
        samples = v.phone.ask("samples")["samples"]
        r = figures(samples, start, end)
        r["played"] = played[v.label]
        rgb = v.phone.ask("region %s" % " ".join("%.4f" % f for f in PATCH_REGION), check=False).get("rgb")
        r["desktop"] = rgb is not None and close(rgb, PAINT)
        scores = [text_scores(reference, c) for c in v.crops]
        r["ssim"] = statistics.median(s[0] for s in scores) if scores else None
        r["edges"] = statistics.median(s[1] for s in scores) if scores else None
        if v.crops:
            write_ppm(os.path.join(work, "text-%s-%s.ppm" % (run, v.name)), v.crops[-1])
        whole = v.crop((960, 540, 0, 0, 960, 540))  # the whole picture at half the screen's size, to look at
        if whole is not None:
            write_ppm(os.path.join(work, "screen-%s-%s.ppm" % (run, v.name)), whole)
        r["samples"] = samples
        results[v.label] = r
        v.quit()
    return results


def step_run(env, url, args):
    """One viewer, its link unlimited, limited to step_mbit, unlimited again; per-sample figures
    and the phase times."""
    v = Viewer(env, "step", "step", env.add_link("ws"))
    played = start_viewers(env, [v], url, 500)[v.label]
    time.sleep(5)
    t0 = time.time()
    time.sleep(args.step_seconds)
    v.link.shape(args.step_mbit)
    t1 = time.time()
    time.sleep(args.step_seconds)
    v.link.shape(None)
    t2 = time.time()
    time.sleep(args.step_seconds)
    t3 = time.time()
    time.sleep(1.0)
    samples = v.phone.ask("samples")["samples"]
    v.quit()
    return {"played": played, "samples": samples, "t": [t0, t1, t2, t3]}


def per_interval(samples, key, t0, t3, step):
    """The counter's growth in each step-second interval from t0 to t3."""
    series = counter_over_time(samples, key)
    n = int(round((t3 - t0) / step))
    return [value_at(series, t0 + (i + 1) * step) - value_at(series, t0 + i * step) for i in range(n)]


def adapt_times(step, hold=5.0, dt=0.5):
    """Time to adapt down and up, as defined in DEFINITIONS."""
    s, (_, t1, t2, t3) = step["samples"], step["t"]
    frames = counter_over_time(s, "framesDecoded")
    lost = counter_over_time(s, "packetsLost")
    freezes = counter_over_time(s, "freezeCount")
    received = counter_over_time(s, "bytesReceived")

    def settled(t):
        """From t for hold seconds: frames in every dt, no packet lost, no freeze counted."""
        marks = [t + i * dt for i in range(int(hold / dt) + 1)]
        moving = all(value_at(frames, b) > value_at(frames, a) for a, b in zip(marks, marks[1:]))
        return moving and value_at(lost, marks[-1]) == value_at(lost, t) and \
            value_at(freezes, marks[-1]) == value_at(freezes, t)

    down = next((t - t1 for t in numpy.arange(t1, t2 - hold + 1e-6, dt) if settled(t)), None)

    def kbit(a, b):
        return (value_at(received, b) - value_at(received, a)) * 8 / 1000.0 / (b - a)

    before = kbit(t1 - 10, t1)
    sizes_before = [(x.get("frameWidth"), x.get("frameHeight")) for x in s if t1 - 10 <= x["t"] / 1000.0 <= t1]
    size_before = max(set(sizes_before), key=sizes_before.count) if sizes_before else None

    def size_at(t):
        shown = [(x.get("frameWidth"), x.get("frameHeight")) for x in s if x["t"] / 1000.0 <= t]
        return shown[-1] if shown else None

    def back(t):
        return kbit(t - 2, t) >= 0.8 * before and (size_before is None or size_at(t) == size_before)

    up = next((t - t2 for t in numpy.arange(t2 + dt, t3 + 1e-6, dt) if back(t)), None)
    return {"down_s": down, "up_s": up, "kbit_before": before, "size_before": size_before,
            "kbit_shaped": kbit(t1 + (t2 - t1) / 2, t2), "kbit_after": kbit(t3 - 10, t3)}


DEFINITIONS = """\
  adapt down: from the moment the link is limited to the start of the first {hold:g} s in which the
    viewer decoded frames in every half second, lost no packet (what the sender sends fits the link:
    tbf drops what does not) and Chromium counted no freeze; "never" if no such stretch began
    within the limited phase.
  adapt up: from the moment the limit is lifted to the first half second at which the received
    video bitrate over the last 2 s is at least 80 % of its mean over the 10 s before the limit,
    with the picture size it had then; "never" if not within the last phase."""


class EncoderPace:
    """The station encoder's own account of its pace (a line every ten seconds at log level 3)
    over a part of the run: tells a station short of processor time from a link that drops."""
    LINE = re.compile(r"video encoder: (\d+) pictures in ([\d.]+) s, ([\d.]+) ms each, (\d+) replaced")

    def __init__(self, station):
        self.station = station
        self.mark = len(station.output())

    def summary(self):
        text = self.station.output()[self.mark:]
        lines = [tuple(float(v) for v in m.groups()) for m in self.LINE.finditer(text)]
        presets = re.findall(r'video encoder: "(\w+)" preset from now on', text)
        if not lines:
            return "station encoder: no pace reported"
        pictures, seconds = sum(x[0] for x in lines), sum(x[1] for x in lines)
        return ("station encoder: %.1f pictures/s, %.0f ms each, %d pictures replaced by newer ones (of %d s)%s"
                % (pictures / seconds, sum(x[0] * x[2] for x in lines) / pictures, sum(x[3] for x in lines), seconds,
                   "; preset now " + ", then ".join(presets) if presets else ""))


# --- output ------------------------------------------------------------------------------------
def fmt(v, digits=1):
    return "n/a" if v is None else "%.*f" % (digits, v)


def print_table(title, results, seconds):
    print("\n%s (%d s each; freezes and frozen s as Chromium counts them, 'no new frame' in whole "
          "seconds)" % (title, seconds))
    head = ("%-10s | %6s | %9s | %8s | %12s | %8s | %6s | %5s | %-26s | %7s | %10s | %5s" %
            ("link", "fps", "freezes/m", "frozen s", "no new frame", "kbit/s", "lost %", "keys", "sizes (samples)",
             "desktop", "text ssim", "edges"))
    print(head)
    print("-" * len(head))
    for label, r in results.items():
        sizes = " ".join("%s(%d)" % kv for kv in sorted(r["sizes"].items())) or "none"
        print("%-10s | %6s | %9s | %8s | %12d | %8s | %6s | %5d | %-26s | %7s | %10s | %5s%s" % (
            label, fmt(r["fps"]), fmt(r["freezes_per_min"]), fmt(r["frozen_s"]), r["still_s"], fmt(r["kbit_s"], 0),
            fmt(r["lost_pct"]), r["key_frames"], sizes, "yes" if r["desktop"] else "NO", fmt(r["ssim"], 3),
            fmt(r["edges"], 3), "" if r["played"] else "  (the page never played)"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("work", nargs="?", default=None)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--links", default="clean,4,2,1,0.6")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--step", action="store_true", help="the step run only")
    parser.add_argument("--no-step", action="store_true", help="no step run")
    parser.add_argument("--step-mbit", type=float, default=2.0)
    parser.add_argument("--step-seconds", type=int, default=20)
    parser.add_argument("--json", help="writes every sample there")
    parser.add_argument("--ladder", default="",
                        help="rill_config.ini [ladder] keys for the station, semicolon-separated, "
                             "since a rungs list holds commas (e.g. keepShare=125;upHold=4000)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-weak-link-work"))
    os.makedirs(work, exist_ok=True)
    links = [name for name in args.links.split(",") if name]
    for name in links:
        if name != "clean":
            float(name)  # a rate in Mbit/s
    check_playwright()
    raw = {}
    started = time.time()
    with StationEnv(work, tag="b") as env:
        display = env.start_desktop(geometry="%dx%dx24" % SCREEN, moving=False)
        env.start(env.in_station(os.path.join(build, "bench", "media", "e2e", "bench_x11_animator")),
                  env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.show_window(*TEXT_WINDOW, TEXT)
        env.show_window(*PATCH_WINDOW, " ", bg="#%02x%02x%02x" % PAINT)
        env.start_sound(seconds=30)
        station = StationProgram(env, os.path.join(build, "src", "app", "lumacast"), os.path.join(ROOT, "webroot"))
        ladder = "".join("%s\n" % item.strip() for item in args.ladder.split(";") if item.strip())
        station.start(config=CONFIG.format(w=SCREEN[0], h=SCREEN[1], fps=args.fps) +
                      ("[ladder]\n" + ladder if ladder else ""))
        kind, url = station.wait_for_result(40)
        if kind != "url":
            sys.exit("the station did not start: status %s\n%s" % (url, station.output()[-3000:]))
        reference = screen_rectangle(env, *TEXT_INSIDE)
        write_ppm(os.path.join(work, "text-screen.ppm"), reference)
        blank = numpy.full_like(reference, 255)
        floor = text_scores(reference, blank)
        print("1920x1080 busy desktop, %d fps asked of the station, %d cores, load average %.1f at the start"
              % (args.fps, os.cpu_count(), os.getloadavg()[0]), flush=True)

        if not args.step:
            pace = EncoderPace(station)
            alone = watch(env, [viewer_on(env, "clean", 0)], url, args.seconds, reference, work, "alone")
            alone_pace = pace.summary()
            time.sleep(2)
            pace = EncoderPace(station)
            together = watch(env, [viewer_on(env, name, i + 1) for i, name in enumerate(links)], url, args.seconds,
                             reference, work, "together")
            together_pace = pace.summary()
            raw.update({"alone": alone, "together": together})
            print_table("Alone: the clean viewer by itself", alone, args.seconds)
            print(alone_pace)
            print_table("Together: one viewer per link at once", together, args.seconds)
            print(together_pace)
            print("text score floor (a blank rectangle against the screen's text): ssim %.3f, edges %.3f; "
                  "the crops are in %s" % (floor[0], floor[1], work))
            print("(the text is still, so a picture that stopped moving still shows it: read the score beside the "
                  "frames/s)")
            a, t = alone.get("clean"), together.get("clean")
            if a and t:
                ratio = [t[k] / a[k] if a[k] else None for k in ("fps", "kbit_s")]
                print("clean viewer together / alone: fps %s, bitrate %s   goal: within 5 %% (0.95 .. 1.05)"
                      % tuple(fmt(r, 3) for r in ratio))
        if args.step or not args.no_step:
            time.sleep(2)
            pace = EncoderPace(station)
            step = step_run(env, url, args)
            raw["step"] = step
            t0, t1, t2, t3 = step["t"]
            a = adapt_times(step)
            print("\nStep: one viewer, its link unlimited %d s -> %g Mbit/s %d s -> unlimited %d s%s"
                  % (args.step_seconds, args.step_mbit, args.step_seconds, args.step_seconds,
                     "" if step["played"] else "  (the page never played)"))
            print("  time to adapt down: %s   time to adapt up: %s"
                  % ("never" if a["down_s"] is None else "%.1f s" % a["down_s"],
                     "never" if a["up_s"] is None else "%.1f s" % a["up_s"]))
            print("  received video: %.0f kbit/s before the limit (%s), %.0f kbit/s over the limited phase's second "
                  "half, %.0f kbit/s over the last 10 s" % (a["kbit_before"], "%sx%s" % a["size_before"]
                                                              if a["size_before"] else "no picture",
                                                              a["kbit_shaped"], a["kbit_after"]))
            if a["down_s"] is None:
                print("  (the stream never came down to the link: the time up is only the link's queue draining)")
            print(DEFINITIONS.format(hold=5.0))
            print("  " + pace.summary())
            s = step["samples"]
            print("  per second from the start (limited from %d s to %d s):" % (t1 - t0, t2 - t0))
            for key, what, scale in (("bytesReceived", "kbit/s", 8 / 1000.0), ("framesDecoded", "frames", 1),
                                     ("packetsLost", "lost", 1), ("freezeCount", "freezes", 1)):
                values = per_interval(s, key, t0, t3, 1.0)
                print("  %-8s %s" % (what, " ".join("%d" % round(v * scale) for v in values)))
        station.stop()
        # The station's console (its switches and estimates) beside the crops, for a look after.
        shutil.copyfile(station.log_path, os.path.join(work, "station.log"))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(raw, f)
    print("\n(%.0f s in all; load average %.1f at the end)" % (time.time() - started, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
