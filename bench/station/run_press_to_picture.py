"""Time from pressing "btn_play" on the live-view page to the first picture shown, as a phone
meets the station: `lumacast --headless` at 1920x1080 in one namespace, a phone-shaped headless
Chromium in the other opening the page the station printed. Four cells: a still desktop and a
moving one (the animator's bars and blocks), each with 0 and with 20 viewers already attached
(the light load viewer). Prints p50 and p95 per cell beside the goal (p50 <= 300 ms, p95 <= 600 ms);
timings are figures, never a pass or a failure. Runs as root (network namespaces), about 2 minutes.

  run_press_to_picture.py [BUILD_DIR [WORK_DIR]] [--runs N]

BUILD_DIR holds src/app/lumacast, bench/engine/bench_load_viewer and
bench/media/e2e/bench_x11_animator (default build/default).
"""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
sys.path.insert(0, os.path.join(ROOT, "bench", "engine"))
from lumacast_test import StationEnv, StationProgram, check_playwright  # noqa: E402
from run_engine_bench import Bench  # noqa: E402

CONFIG = "[sys]\nlogLevel=2\n[video]\nwidth=1920\nheight=1080\noutWidth=1920\noutHeight=1080\n" \
         "[rtc]\nsessionTimeout=5000000\n"


def percentile(values, q):
    good = sorted(v for v in values if v is not None)
    if not good:
        return None
    # Nearest rank: the smallest value with at least q of the runs at or below it.
    return good[max(0, min(len(good) - 1, -(-len(good) * q // 100) - 1))]


def fmt(value):
    return "n/a" if value is None else "%.0f ms" % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("work", nargs="?", default=None)
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-station-work"))
    os.makedirs(work, exist_ok=True)
    cells = {}
    with StationEnv(work, tag="p") as env:
        check_playwright()
        display = env.start_desktop(geometry="1920x1080x24", moving=False)
        env.start_sound(seconds=600)
        station = StationProgram(env, os.path.join(build, "src", "app", "lumacast"), os.path.join(ROOT, "webroot"))
        station.start(config=CONFIG)
        kind, url = station.wait_for_result(40)
        if kind != "url":
            sys.exit("the station did not start: status %s" % url)
        load = Bench(env, build, args)
        animator = None
        for scene in ("still", "moving"):
            if scene == "moving":
                animator = env.start(env.in_station(os.path.join(build, "bench", "media", "e2e", "bench_x11_animator")),
                                     env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                time.sleep(1)
            for attached in (0, 20):
                loaded = load.start_load(attached, 600, settle=1.0) if attached else None
                viewer = env.start_viewer(["node", os.path.join(HERE, "press_to_picture.js"), url, str(args.runs)])
                out, _ = viewer.communicate(timeout=60 + 15 * args.runs)
                if loaded:
                    load.stop_load(*loaded)
                result = json.loads(out.strip().splitlines()[-1]) if out.strip() else {"error": "no output"}
                cells[(scene, attached)] = result
                print("%s desktop, %d attached: %s" % (scene, attached, json.dumps(result)), flush=True)
        if animator:
            animator.terminate()
        station.stop()

    print("\nPress on btn_play to the first picture shown (phone-shaped Chromium, 1920x1080, %d presses each)"
          % args.runs)
    print("%-26s %10s %10s %14s   goal" % ("cell", "p50", "p95", "offer leaves"))
    for (scene, attached), r in cells.items():
        frames = r.get("frame_ms", [])
        missing = sum(1 for v in frames if v is None)
        print("%-26s %10s %10s %14s   p50 <= 300 ms, p95 <= 600 ms%s" % (
            "%s, %d attached" % (scene, attached), fmt(percentile(frames, 50)), fmt(percentile(frames, 95)),
            fmt(percentile(r.get("offer_ms", []), 50)), ("  (%d presses showed no picture)" % missing) if missing else ""))


if __name__ == "__main__":
    main()
