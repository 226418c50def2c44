"""The engine's figures against a live station at 1080p: time to first frame (Chromium with the
player page, aiortc) with 0 and with 20 viewers already attached, fan-out CPU of the engine host
for 1, 10, 50 and 200 light load viewers (CPU per viewer and CPU-us per viewer-packet), and the
engine host's resident memory with 50 viewers. Prints a table with the goals beside the figures;
timings are figures, never a pass or a failure. Runs as root (network namespaces), a few minutes.

  run_engine_bench.py [BUILD_DIR [WORK_DIR]] [--runs N] [--counts 1,10,50,200] [--window S]
                      [--size 1920x1080] [--skip-ttff]

--counts "" leaves the fan-out out (time to first frame only).

BUILD_DIR holds src/host/lumacast-engine-host, bench/engine/bench_load_viewer and
bench/media/e2e/bench_x11_animator (default build/default).
"""
import argparse
import json
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
from lumacast_test import ONE_ADDRESS_LOAD, StationEnv, check_playwright  # noqa: E402

# The load viewers all come from the viewers' one address.
CONFIG = ("[sys]\nlogLevel=3\n[video]\nwidth={w}\nheight={h}\noutWidth={w}\noutHeight={h}\n"
          "[rtc]\nsessionTimeout=5000000\n" + ONE_ADDRESS_LOAD)
CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """user+sys of every thread of pid, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime (fields 14 and 15)


def thread_cpu(pid):
    """{tid: user+sys seconds} of every thread of pid."""
    result = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            result[int(tid)] = (int(fields[11]) + int(fields[12])) / CLK_TCK
        except OSError:
            pass  # the thread ended meanwhile
    return result


def shared_receive_threads(pid):
    """The tids of the receive loop that serves every session (its thread is named)."""
    result = set()
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().strip() == "rtc-receive":
                    result.add(int(tid))
        except OSError:
            pass
    return result


def memory_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


class LineReader:
    """The standard output of a process, line by line, with a time-out."""

    def __init__(self, proc):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._read, args=(proc,), daemon=True)
        self.thread.start()

    def _read(self, proc):
        for line in proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _lines_for(self, timeout):
        """The lines that arrive within timeout seconds, up to the end of the output."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                return
            if line is None:
                return
            yield line

    def wait_for(self, text, timeout):
        return any(line == text for line in self._lines_for(timeout))

    def last_json(self, timeout):
        result = None
        for line in self._lines_for(timeout):
            if line.startswith("{"):
                result = json.loads(line)
        return result


def p50(values):
    good = [v for v in values if v is not None]
    return statistics.median(good) if good else None


def fmt(value, digits=1):
    return "n/a" if value is None else ("%.*f" % (digits, value))


class Bench:
    def __init__(self, env, build, args):
        self.env, self.build, self.args = env, build, args
        self.load_viewer = os.path.join(build, "bench", "engine", "bench_load_viewer")

    def start_load(self, viewers, seconds, settle=2.0):
        proc = self.env.start_viewer([self.load_viewer, "--server", self.env.signalling, "--bind", self.env.viewer_ip,
                                      "--viewers", str(viewers), "--seconds", str(seconds), "--settle", str(settle),
                                      "--threads", "2"])
        reader = LineReader(proc)
        if not reader.wait_for("WINDOW_START", 60 + viewers * 0.5):
            proc.terminate()
            raise RuntimeError("the load viewer with %d viewers never opened its window" % viewers)
        return proc, reader

    def stop_load(self, proc, reader):
        proc.terminate()
        result = reader.last_json(20)
        proc.wait(timeout=20)
        time.sleep(1.5)  # the station drops the closed sessions
        return result

    def ttff(self, page):
        check_playwright()
        c = self.env.start_viewer(["node", os.path.join(HERE, "chromium_ttff.js"), page, str(self.args.runs)])
        c_out, _ = c.communicate(timeout=30 + 15 * self.args.runs)
        a = self.env.start_viewer(["/usr/bin/python3", os.path.join(HERE, "aiortc_ttff.py"), self.env.signalling,
                                   str(self.args.runs)])
        a_out, _ = a.communicate(timeout=30 + 15 * self.args.runs)
        c_res = json.loads(c_out.strip().splitlines()[-1]) if c_out.strip() else {"error": "no output"}
        a_res = json.loads(a_out.strip().splitlines()[-1]) if a_out.strip() else {"error": "no output"}
        return c_res, a_res

    def fan_out(self, viewers):
        host = self.env.host.pid
        before_viewers = set(thread_cpu(host))
        # The engine is measured inside the viewers' window, before they leave and their session
        # threads end (a thread that has ended no longer shows its CPU time).
        proc, reader = self.start_load(viewers, self.args.window + 1.0)
        c0, threads0, t0 = cpu_seconds(host), thread_cpu(host), time.monotonic()
        rss = []
        while proc.poll() is None and time.monotonic() - t0 < self.args.window:
            rss.append(memory_kb(host, "VmRSS"))
            time.sleep(0.5)
        c1, threads1, t1 = cpu_seconds(host), thread_cpu(host), time.monotonic()
        receive_tids = shared_receive_threads(host)
        reader.wait_for("WINDOW_END", self.args.window + 10)
        result = self.stop_load(proc, reader) or {}
        after_viewers = set(thread_cpu(host))
        # The busiest threads (encoder, send loop, session receive threads), % of a core.
        rates = {tid: (v - threads0.get(tid, 0)) / (t1 - t0) for tid, v in threads1.items()}
        busy = sorted(rates.values(), reverse=True)
        # The sessions' receive threads: the shared receive loop, or threads born with this phase's
        # viewers and gone with them (the encoder and the send loop start with the first viewer
        # ever and stay).
        session_rate = sum(r for tid, r in rates.items()
                           if tid in receive_tids or (tid not in before_viewers and tid not in after_viewers))
        result.update(engine_cpu_s=c1 - c0, wall_s=t1 - t0, rss_kb_max=max(rss or [-1]), engine_threads=len(threads1),
                      busiest_threads_pct=[round(100 * b, 1) for b in busy[:6]], thread_rates=rates,
                      session_threads_rate=session_rate, persistent_tids=sorted(before_viewers),
                      receive_tids=sorted(receive_tids))
        return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("work", nargs="?", default=None)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--counts", default="1,10,50,200")
    parser.add_argument("--window", type=float, default=8.0)
    parser.add_argument("--skip-ttff", action="store_true")
    parser.add_argument("--size", default="1920x1080", help="desktop and coded size (the animator fills 1920x1080)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-engine-work"))
    os.makedirs(work, exist_ok=True)
    counts = [int(c) for c in args.counts.split(",") if c]
    width, height = (int(x) for x in args.size.split("x"))
    started = time.time()

    with StationEnv(work, tag="b") as env:
        display = env.start_desktop(geometry="%dx%dx24" % (width, height), moving=False)
        env.start(env.in_station(os.path.join(build, "bench", "media", "e2e", "bench_x11_animator")),
                  env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.start_sound(seconds=600)
        env.start_host(os.path.join(build, "src", "host", "lumacast-engine-host"), config=CONFIG.format(w=width, h=height))
        bench = Bench(env, build, args)
        time.sleep(2)
        idle_c0, idle_t0 = cpu_seconds(env.host.pid), time.monotonic()
        time.sleep(4)
        idle_cpu = (cpu_seconds(env.host.pid) - idle_c0) / (time.monotonic() - idle_t0)
        idle_rss = memory_kb(env.host.pid, "VmRSS")
        print("station log: %s" % env.host_log_path)
        print("engine host idle (no viewer): %.1f %% of a core, VmRSS %d kB" % (idle_cpu * 100, idle_rss), flush=True)

        ttff = {}
        if not args.skip_ttff:
            page = env.serve_player_page(os.path.join(ROOT, "webroot"))
            ttff[0] = bench.ttff(page)
            print("ttff, 0 attached: %s" % json.dumps(ttff[0]), flush=True)
            proc, reader = bench.start_load(20, 600, settle=1.0)
            ttff[20] = bench.ttff(page)
            attached = bench.stop_load(proc, reader)
            print("ttff, 20 attached: %s\n  the 20 load viewers: %s" % (json.dumps(ttff[20]), json.dumps(attached)),
                  flush=True)

        fan = {}
        for n in counts:
            fan[n] = bench.fan_out(n)
            print("fan-out %d viewers: %s" % (n, json.dumps({k: v for k, v in fan[n].items()
                                                              if k not in ("thread_rates", "persistent_tids", "receive_tids")})),
                  flush=True)
        code = env.stop_host()
        log_tail = env.host_output().splitlines()[-5:]

    # --- the table ------------------------------------------------------------------------------
    rows = []
    if ttff:
        for attached in (0, 20):
            c, a = ttff[attached]
            rows.append(("TTFF Chromium, first frame shown, %d attached (p50 of %d)" % (attached, args.runs),
                         fmt(p50(c.get("ttff_ms_frame", []))) + " ms", "<= 300 ms", json.dumps(c)))
            rows.append(("TTFF Chromium, first frame decoded (frame's metadata), %d attached" % attached,
                         fmt(p50(c.get("ttff_ms_decoded_by_frame", []))) + " ms", "<= 300 ms", ""))
            rows.append(("  Chromium: first frame decoded (stats polled every 10 ms), %d attached" % attached,
                         fmt(p50(c.get("ttff_ms_decoded", []))) + " ms", "", ""))
            rows.append(("  Chromium: POST -> answer / ICE connected / first video packet, %d attached" % attached,
                         " / ".join(fmt(p50(c.get(k, []))) for k in ("answer_ms", "ice_connected_ms",
                                                                     "first_video_packet_ms")) + " ms", "", ""))
            rows.append(("TTFF aiortc, first frame decoded, %d attached (p50 of %d)" % (attached, args.runs),
                         fmt(p50(a.get("ttff_ms", []))) + " ms", "<= 300 ms", json.dumps(a)))
            rows.append(("  aiortc: POST -> answer, %d attached" % attached, fmt(p50(a.get("answer_ms", []))) + " ms",
                         "", ""))
    base = fan.get(min(counts)) if counts else None
    for n in counts:
        f = fan[n]
        wall = f["wall_s"]
        cpu_rate = f["engine_cpu_s"] / wall
        packets = f.get("packets", 0)
        pkt_rate = packets / f.get("window_seconds", wall) if packets else 0
        detail = "%d/%d connected, %.0f pkt/s in all, %.1f video frames/s per viewer, lost v%d a%d, " \
                 "load viewer %.0f %% of a core, %d engine threads, busiest %s %%" % (
                     f.get("connected", 0), n, pkt_rate, f.get("video_markers", 0) / max(1, n) / wall,
                     f.get("video_lost", -1), f.get("audio_lost", -1), 100 * f.get("load_cpu_seconds", 0) / wall,
                     f["engine_threads"], f["busiest_threads_pct"])
        rows.append(("Engine CPU, %d viewers (all threads)" % n, "%.1f %% of a core" % (100 * cpu_rate), "", detail))
        rows.append(("  per viewer", "%.2f %% of a core" % (100 * cpu_rate / n), "", ""))
        us_total = 1e6 * cpu_rate / pkt_rate if pkt_rate else None
        rows.append(("  CPU-us per viewer-packet, whole engine", fmt(us_total, 2) + " us", "", ""))
        if base is not None and n != min(counts) and pkt_rate:
            b_rate = base["engine_cpu_s"] / base["wall_s"]
            b_pkt = base.get("packets", 0) / base.get("window_seconds", base["wall_s"])
            marginal = 1e6 * (cpu_rate - b_rate) / (pkt_rate - b_pkt) if pkt_rate > b_pkt else None
            rows.append(("  CPU-us per added viewer-packet (vs %d viewer)" % min(counts), fmt(marginal, 2) + " us",
                         "<= 5 us", ""))
    points = [(fan[n].get("packets", 0) / fan[n].get("window_seconds", fan[n]["wall_s"]),
               fan[n]["engine_cpu_s"] / fan[n]["wall_s"]) for n in counts]
    if len(points) >= 2:
        mx, my = statistics.mean(p[0] for p in points), statistics.mean(p[1] for p in points)
        sxx = sum((p[0] - mx) ** 2 for p in points)
        slope = sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if sxx else None
        rows.append(("CPU-us per viewer-packet, least-squares slope over %s viewers" % args.counts,
                     fmt(None if slope is None else 1e6 * slope, 2) + " us", "<= 5 us", ""))
    # The send loop: of the threads that live through every phase, the one whose CPU grows most
    # from the fewest to the most viewers (the encoder's falls as the frame rate drops).
    if len(counts) >= 2:
        lo, hi = fan[min(counts)], fan[max(counts)]
        persistent = (set(lo["thread_rates"]) & set(hi["persistent_tids"])) - set(lo["receive_tids"]) - set(
            hi["receive_tids"])
        send_tid = max(persistent, key=lambda t: hi["thread_rates"].get(t, 0) - lo["thread_rates"].get(t, 0),
                       default=None)
        for n in counts:
            f = fan[n]
            pkt_rate = f.get("packets", 0) / f.get("window_seconds", f["wall_s"])
            if not pkt_rate or send_tid is None:
                continue
            send = f["thread_rates"].get(send_tid, 0)
            sessions = f["session_threads_rate"]
            rows.append(("Fan-out threads, %d viewers: send loop %.1f %%, session threads %.1f %% of a core" %
                         (n, 100 * send, 100 * sessions), "%.2f us" % (1e6 * (send + sessions) / pkt_rate),
                         "<= 5 us", "per viewer-packet; send loop alone %.2f us" % (1e6 * send / pkt_rate)))
    if 50 in fan:
        rows.append(("Engine VmRSS, 50 viewers (max in window)", "%.1f MB" % (fan[50]["rss_kb_max"] / 1024.0),
                     "<= 300 MB", "idle %.1f MB" % (idle_rss / 1024.0)))
    print("\nEngine benchmark at %s (Xvfb with moving bars, x264 default config), engine idle %.1f %% of a "
          "core; %.0f s in all; host exit code %d" % (args.size, idle_cpu * 100, time.time() - started, code))
    print("machine: %d cores (shared with other work); figures are indicative" % os.cpu_count())
    width = max(len(r[0]) for r in rows)
    print("%-*s  %-22s  %-10s  %s" % (width, "measure", "figure", "goal", "detail"))
    for r in rows:
        print("%-*s  %-22s  %-10s  %s" % (width, r[0], r[1], r[2], r[3]))
    print("host log (tail):\n  " + "\n  ".join(log_tail))


if __name__ == "__main__":
    main()
