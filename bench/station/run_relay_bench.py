#!/usr/bin/python3
"""The station's audience served by a Janus server against served by the station itself, in one
run: `lumacast --headless` feeding Debian's Janus (each in a network namespace of its own, Janus
on a link off the station's), and N light viewers (bench_load_viewer: ICE, DTLS, SRTP, frame
assembly, no decoding) in the viewers' namespace, first straight on the station, then on Janus's
mountpoint through its HTTP API with the pin (as its JavaScript client does). For each N, the
station's CPU and Janus's CPU over a window of the viewers' reception, per viewer and per
viewer-packet; and glass-to-glass (bench/station/glass_to_glass.html in headless Chromium, a square
that changes colour in the middle of the busy desktop) straight from the station against through
the relay page's path (Janus's offer, our answer). Timings are figures, never a pass or a failure.
Runs as root (network namespaces).

  run_relay_bench.py [BUILD_DIR [WORK_DIR]] [--counts 1,50,200] [--window 8] [--size 1920x1080]
                     [--flips 20] [--janus-cpus LIST] [--quick]

Janus shares the machine's cores with the station here, as it would not in a real set-up: a busy
Janus takes CPU from the station's encoder, whose frame rate then falls (the frames/s column) and
its CPU with it. --janus-cpus keeps Janus on those CPUs (taskset), e.g. the cores the station
and the load viewers do not need on a larger machine.

--quick: counts 1,10, a 5 s window, 1280x720 and 8 flips (proves the set-up, a few minutes);
--flips 0 leaves glass-to-glass out. BUILD_DIR holds src/app/lumacast,
bench/engine/bench_load_viewer and bench/media/e2e/bench_x11_animator (default build/default).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
sys.path.insert(0, os.path.join(ROOT, "bench", "engine"))
sys.path.insert(0, HERE)
from janus_server import JanusServer  # noqa: E402
from lumacast_test import ONE_ADDRESS_LOAD, StationEnv, StationProgram, check_playwright  # noqa: E402
from run_engine_bench import LineReader, cpu_seconds  # noqa: E402
from run_glass_to_glass import PAGE_PORT, Bench as G2gBench, fmt, summary  # noqa: E402

ADMIN_KEY = "relay-bench-%d" % os.getpid()
CONFIG = ("[sys]\nlogLevel=3\n[video]\nwidth={w}\nheight={h}\noutWidth={w}\noutHeight={h}\n"
          "[rtc]\nsessionTimeout=5000000\n" + ONE_ADDRESS_LOAD)


def rate(pid, seconds):
    """pid's CPU over the next `seconds`, in cores."""
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


class Run:
    def __init__(self, env, build, args, station, janus, watch):
        self.env, self.args, self.station, self.janus, self.watch = env, args, station, janus, watch
        self.load_viewer = os.path.join(build, "bench", "engine", "bench_load_viewer")

    def phase(self, viewers, through_janus):
        """N load viewers straight on the station or on Janus: both processes' CPU in their window."""
        target = (["--janus", self.janus.url, "--mountpoint", str(self.watch["id"]), "--pin", self.watch["pin"]]
                  if through_janus else ["--server", self.env.signalling])
        proc = self.env.start(self.env.in_viewer(
            self.load_viewer, *target, "--bind", self.env.viewer_ip, "--viewers", str(viewers),
            "--seconds", str(self.args.window + 1.0), "--settle", "2", "--threads", "2"),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        reader = LineReader(proc)
        if not reader.wait_for("WINDOW_START", 60 + viewers * 0.5):
            proc.terminate()
            proc.wait(timeout=20)
            return {"error": "the load viewers never opened their window: %s" % proc.stderr.read()[-500:]}
        s0, j0, t0 = cpu_seconds(self.station.proc.pid), cpu_seconds(self.janus.proc.pid), time.monotonic()
        time.sleep(self.args.window)
        s1, j1, t1 = cpu_seconds(self.station.proc.pid), cpu_seconds(self.janus.proc.pid), time.monotonic()
        reader.wait_for("WINDOW_END", 10)
        proc.terminate()
        result = reader.last_json(20) or {}
        proc.wait(timeout=30)
        if result.get("setup_failures"):
            result["first_failure"] = "%s (%s)" % (result.get("first_failure"), proc.stderr.read()[:600].strip())
        time.sleep(2.0)  # the closed sessions go
        wall = t1 - t0
        result.update(station_cpu=(s1 - s0) / wall, janus_cpu=(j1 - j0) / wall,
                      pkt_rate=result.get("packets", 0) / result.get("window_seconds", wall))
        return result

    def g2g(self, bench, width, height, through_janus):
        if through_janus:
            query = urllib.parse.urlencode({"janus": self.janus.url, "id": self.watch["id"], "pin": self.watch["pin"]})
            return bench.measure(self.env.signalling, width, height, query=query)
        return bench.measure(self.env.signalling, width, height)


def pct(v):
    return "n/a" if v is None else "%.1f %%" % (100 * v)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("work", nargs="?", default=None)
    parser.add_argument("--counts", default="1,50,200")
    parser.add_argument("--window", type=float, default=8.0)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--flips", type=int, default=20, help="glass-to-glass flips per path (0: none)")
    parser.add_argument("--janus-cpus", help="taskset CPU list for Janus")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    if args.quick:
        args.counts, args.window, args.size, args.flips = "1,10", 5.0, "1280x720", 8
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-relay-work"))
    os.makedirs(work, exist_ok=True)
    counts = [int(c) for c in args.counts.split(",") if c]
    width, height = (int(x) for x in args.size.split("x"))
    started = time.time()
    results, g2g = {}, {}

    with StationEnv(work, tag="rb") as env:
        env.start_desktop(geometry="%dx%dx24" % (width, height), moving=False)
        env.start(env.in_station(os.path.join(build, "bench", "media", "e2e", "bench_x11_animator")),
                  env=dict(os.environ, DISPLAY=env.display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.start_sound(seconds=3600)
        # Janus on a link of its own; the viewers reach it through the station's namespace, which
        # forwards, as a LAN's router would. One port per viewer's peer connection; no session
        # time-out (the set-up of 200 viewers takes longer than its 60 s; the viewers end theirs).
        link = env.add_link("j")
        subprocess.run(env.in_station("sysctl", "-q", "-w", "net.ipv4.ip_forward=1"), check=True)
        subprocess.run(env.in_viewer("ip", "route", "add", link.net + ".0/24", "via", env.station_ip), check=True)
        janus = JanusServer(env, link, ADMIN_KEY, rtp_ports="20000-40000", session_timeout=0, cpus=args.janus_cpus)
        janus.start()

        station = StationProgram(env, os.path.join(build, "src", "app", "lumacast"), os.path.join(ROOT, "webroot"))
        station.start(ini="[settings]\nrelayJanus=%s\nrelaySecret=%s\n" % (janus.url, ADMIN_KEY),
                      config=env.allow_player_page(CONFIG.format(w=width, h=height), PAGE_PORT))
        kind, _ = station.wait_for_result(40)
        printed = station.wait_for(r"relay view: (\S+)", 10)
        if kind != "url" or not printed or not station.wait_for(r"relay \S+: fed", 20):
            sys.exit("the station did not start feeding the relay:\n%s" % station.output()[-3000:])
        fragment = dict(urllib.parse.parse_qsl(printed.group(1).split("#", 1)[1]))
        watch = {"id": int(fragment["id"]), "pin": fragment.get("pin", "")}
        print("station log: %s\nrelay view: %s" % (station.log_path, printed.group(1)), flush=True)
        run = Run(env, build, args, station, janus, watch)

        time.sleep(2)
        idle = {"station": rate(station.proc.pid, 4), "janus": rate(janus.proc.pid, 4)}
        print("no viewer (the relay fed): station %s, janus %s of a core" % (pct(idle["station"]), pct(idle["janus"])),
              flush=True)
        for n in counts:
            for through_janus in (False, True):
                key = (n, "janus" if through_janus else "direct")
                results[key] = run.phase(n, through_janus)
                print("%d viewer(s) %s: %s" % (n, key[1], json.dumps(
                    {k: results[key].get(k) for k in ("error", "connected", "setup_failures", "first_failure",
                                                        "packets", "video_lost", "station_cpu", "janus_cpu",
                                                        "pkt_rate", "ttff_ms_p50", "load_cpu_seconds")})),
                      flush=True)

        if args.flips > 0:
            check_playwright()
            page_dir = os.path.join(env.run_dir, "g2g-page")
            os.makedirs(page_dir)
            shutil.copy(os.path.join(HERE, "glass_to_glass.html"), page_dir)
            env.start(env.in_viewer("/usr/bin/python3", "-m", "http.server", str(PAGE_PORT), "--bind", env.viewer_ip,
                                    "--directory", page_dir), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            args.fps, args.runs = 25, 1
            bench = G2gBench(env, build, args, "http://%s:%d/glass_to_glass.html" % (env.viewer_ip, PAGE_PORT))
            for path in ("direct", "janus"):
                g2g[path] = run.g2g(bench, width, height, path == "janus")
                s = summary([g2g[path]])
                print("glass to glass %s: p50 %s ms p95 %s ms (%d flips shown, %d not)%s" % (
                    path, fmt(s["p50"]), fmt(s["p95"]), s["n"], s["missed"],
                    ("  ERROR " + g2g[path]["error"]) if "error" in g2g[path] else ""), flush=True)

        code = station.stop()
        encoder = [line.strip() for line in station.output().splitlines() if "video encoder:" in line]
        fed = len(re.findall(r"relay \S+: fed", station.output()))
        janus.stop()

    # --- the table ------------------------------------------------------------------------------
    print("\nRelay benchmark at %s (busy desktop), %.0f s window per phase, %.0f s in all; station exit code %d, "
          "relay fed %d time(s)" % (args.size, args.window, time.time() - started, code, fed))
    print("machine: %d cores, shared with other work: figures are indicative" % os.cpu_count())
    print("no viewer, the relay fed: station %s, janus %s of a core" % (pct(idle["station"]), pct(idle["janus"])))
    head = "%-8s | %-6s | %-9s | %-13s | %-15s | %-13s | %-15s | %-22s | %s" % (
        "viewers", "path", "connected", "station CPU", "station/viewer", "janus CPU", "janus/viewer",
        "janus us/viewer-packet", "packets/s in all, frames/s per viewer, lost v/a, ttff p50")
    print(head)
    print("-" * len(head))
    for n in counts:
        for path in ("direct", "janus"):
            r = results[(n, path)]
            if "error" in r:
                print("%-8d | %-6s | %s" % (n, path, r["error"]))
                continue
            jus = 1e6 * (r["janus_cpu"] - idle["janus"]) / r["pkt_rate"] if path == "janus" and r["pkt_rate"] else None
            fps = r.get("video_markers", 0) / max(1, r.get("connected") or 1) / r.get("window_seconds", 1)
            print("%-8d | %-6s | %-9s | %-13s | %-15s | %-13s | %-15s | %-22s | %.0f, %.1f, %s/%s, %s ms" % (
                n, path, "%s/%d" % (r.get("connected"), n), pct(r["station_cpu"]), pct(r["station_cpu"] / n),
                pct(r["janus_cpu"]) if path == "janus" else "-",
                pct((r["janus_cpu"] - idle["janus"]) / n) if path == "janus" else "-",
                "n/a" if jus is None else "%.2f" % jus, r["pkt_rate"], fps, r.get("video_lost"), r.get("audio_lost"),
                r.get("ttff_ms_p50")))
    print("station: CPU of the whole program (encoder included); janus/viewer and us/viewer-packet: above janus's "
          "CPU with no viewer. Goals: station flat in the janus rows (the feed <= 5 % of a core).")
    print("station's encoder, as it logs it:\n  " + "\n  ".join(encoder[-4:] or ["(no line)"]))
    if g2g:
        for path in ("direct", "janus"):
            s = summary([g2g[path]])
            print("glass to glass, %s: p50 %s ms, p95 %s ms, max %s ms over %d flips%s" % (
                path, fmt(s["p50"]), fmt(s["p95"]), fmt(s["max"]), s["n"], ("  ERROR " + g2g[path]["error"]) if "error" in g2g[path]
                else ""))
        d, j = summary([g2g["direct"]])["p50"], summary([g2g["janus"]])["p50"]
        if d is not None and j is not None:
            print("through janus minus direct, p50: %+.1f ms (goal <= +20 ms)" % (j - d))


if __name__ == "__main__":
    main()
