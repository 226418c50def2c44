"""Answer time of a real offer while many idle connections are held on the signalling port: the
engine host in one namespace; in the other, IDLE connections opened to port 1988 and kept silent,
then RUNS offers (Chromium's offer from the fixtures) posted one after another, each timed from
its connect to the last byte of its answer. Prints p50 and p95 beside the goal (p95 <= 50 ms);
timings are figures, never a pass or a failure. Runs as root (network namespaces).

  idle_connections.py ENGINE_HOST [--idle 500] [--runs 50]
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
from lumacast_test import ONE_ADDRESS_LOAD, StationEnv  # noqa: E402

# Runs in the viewer's namespace: holds the idle connections, posts the offers, prints the times.
CLIENT = r'''
import socket, sys, time
host, idle, runs, offer_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
offer = open(offer_path, "rb").read()
held = []
for _ in range(idle):
    s = socket.create_connection((host, 1988), timeout=5)
    held.append(s)
time.sleep(0.5)
request = (b"POST / HTTP/1.1\r\nHost: " + host.encode() + b":1988\r\nContent-Type: text/plain\r\n"
           b"Content-Length: " + str(len(offer)).encode() + b"\r\n\r\n" + offer)
for i in range(runs):
    t0 = time.monotonic()
    s = socket.create_connection((host, 1988), timeout=10)
    s.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    ms = (time.monotonic() - t0) * 1000
    ok = head.startswith(b"HTTP/1.1 200") and len(body) == length and length > 0
    print("%.2f %s" % (ms, "ok" if ok else "FAILED"), flush=True)
    s.close()
    time.sleep(0.05)
alive = sum(1 for s in held if s.fileno() >= 0)
print("held %d" % alive)
'''


def percentile(values, q):
    values = sorted(values)
    return values[max(0, min(len(values) - 1, -(-len(values) * q // 100) - 1))] if values else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host_binary")
    parser.add_argument("--idle", type=int, default=500)
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    work = os.path.join(os.path.dirname(os.path.abspath(args.host_binary)), "bench-idle-work")
    os.makedirs(work, exist_ok=True)
    offer = os.path.join(ROOT, "tests", "fixtures", "rtc", "chromium_offer.sdp")
    with StationEnv(work, tag="i") as env:
        env.start_desktop(geometry="640x480x24")
        # The offers come from one address and never start their handshake.
        env.start_host(os.path.abspath(args.host_binary), config="[sys]\nlogLevel=1\n[rtc]\n" + ONE_ADDRESS_LOAD)
        out = subprocess.run(env.in_viewer("/usr/bin/python3", "-c", CLIENT, env.station_ip, str(args.idle),
                                           str(args.runs), offer),
                             capture_output=True, text=True, timeout=120 + args.runs * 12)
        env.stop_host()
    lines = out.stdout.split("\n")
    times = [float(l.split()[0]) for l in lines if l.endswith(" ok")]
    failed = sum(1 for l in lines if l.endswith(" FAILED"))
    print("answer time with %d idle connections held (%d offers, %d failed): p50 %.1f ms, p95 %.1f ms"
          "   goal: p95 <= 50 ms" % (args.idle, len(times), failed, percentile(times, 50) or -1,
                                       percentile(times, 95) or -1))
    if out.returncode != 0:
        print("client: " + out.stderr.strip()[-2000:])


main()
