"""Offer floods against the engine host's signalling port: the host in one namespace (Xvfb
desktop, PulseAudio), the flooders in the other, which gets extra addresses on its veth end so
that the flood comes from many hosts. Two floods; each is bounded in count and time, and prints
its figures (never a pass or a failure). Runs as root (network namespaces).

  offers: ADDRESSES hosts each post OFFERS valid offers shaped like a browser's and never start
          the handshake. Prints the sessions answered and the host's open descriptors and
          resident memory (VmRSS) before, at their highest during the flood and right after it.
  tiny:   one host sends RATE tiny complete requests a second ("POST / HTTP/1.1\\r\\n\\r\\n}") for
          SECONDS s while REAL other hosts post one real offer each, one a second. Prints how many
          real offers got their answer (an SDP answer, within 10 s).

  sudo /usr/bin/python3 bench/engine/offer_flood.py build/default/src/host/lumacast-engine-host \
      [--flood offers|tiny|both] [--addresses 64] [--offers 16] [--rate 1400] [--seconds 12] [--real 12]
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
from lumacast_test import StationEnv  # noqa: E402

# Posts argv[3] offers from each of the addresses in argv[2] (comma-separated), the addresses
# taking turns, to argv[1]:1988; each offer's connection is read to the end of its reply. Prints
# {"offers", "answered", "refused"} (refused: any other reply). Bounded: 300 s, 10 s per request.
OFFER_POSTER = r'''
import json, os, socket, sys, time
server, sources, per = sys.argv[1], sys.argv[2].split(","), int(sys.argv[3])
FP = ":".join("%02X" % b for b in os.urandom(32))
def offer():
    ufrag, pwd = os.urandom(3).hex(), os.urandom(12).hex()
    return ("v=0\r\no=- %d 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n"
            "a=fingerprint:sha-256 %s\r\na=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
            "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
            % (int.from_bytes(os.urandom(6), "big"), ufrag, pwd, FP)).encode()
def post(source, body):
    head = (b"POST / HTTP/1.1\r\nHost: %s:1988\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
            % (server.encode(), len(body)))
    s = socket.socket()
    s.settimeout(10)
    s.bind((source, 0))
    s.connect((server, 1988))
    s.sendall(head + body)
    got = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
        end = got.find(b"\r\n\r\n")
        if end >= 0:
            length = [int(l.split(b":")[1]) for l in got[:end].split(b"\r\n") if l.lower().startswith(b"content-length:")]
            if length and len(got) >= end + 4 + length[0]:
                break
    s.close()
    return got
answered = refused = 0
end = time.monotonic() + 300
for i in range(per):
    for source in sources:
        if time.monotonic() > end:
            break
        try:
            got = post(source, offer())
        except OSError:
            got = b""
        if b'"sdp"' in got:
            answered += 1
        elif got:
            refused += 1
print(json.dumps({"offers": per * len(sources), "answered": answered, "refused": refused}), flush=True)
'''

# Sends tiny complete requests from argv[2] to argv[1]:1988 at argv[3] a second for argv[4] s,
# each on a connection of its own that is closed once the server has closed it or 1 s has passed.
TINY_FLOODER = r'''
import json, resource, selectors, socket, sys, time
server, source, rate, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
sel = selectors.DefaultSelector()
open_until = {}
sent = 0
start = time.monotonic()
while time.monotonic() - start < seconds:
    due = int((time.monotonic() - start) * rate)
    while sent < due and len(open_until) < 4000:
        s = socket.socket()
        s.setblocking(False)
        s.bind((source, 0))
        try:
            s.connect((server, 1988))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            sent += 1
            continue
        sel.register(s, selectors.EVENT_WRITE)
        open_until[s] = time.monotonic() + 1.0
        sent += 1
    for key, events in sel.select(timeout=0.002):
        s = key.fileobj
        if events & selectors.EVENT_WRITE:
            try:
                s.send(b"POST / HTTP/1.1\r\n\r\n}")
                sel.modify(s, selectors.EVENT_READ)
            except OSError:
                sel.unregister(s); s.close(); open_until.pop(s, None)
        else:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s); s.close(); open_until.pop(s, None)
    now = time.monotonic()
    for s in [s for s, t in open_until.items() if t < now]:
        sel.unregister(s); s.close(); open_until.pop(s)
for s in list(open_until):
    s.close()
print(json.dumps({"sent": sent, "seconds": round(time.monotonic() - start, 1)}), flush=True)
'''


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def add_addresses(env, count, first=10):
    """count further addresses on the viewer's veth end: NET.first, NET.first+1, ..."""
    net = env.station_ip.rsplit(".", 1)[0]
    addresses = ["%s.%d" % (net, first + i) for i in range(count)]
    for a in addresses:
        subprocess.run(env.in_viewer("ip", "addr", "add", a + "/24", "dev", env.veth_viewer), check=True)
    return addresses


def offers_flood(env, host, args):
    sources = add_addresses(env, args.addresses)
    pid = host.pid
    time.sleep(1)
    before = (descriptors(pid), rss_kb(pid))
    peak = list(before)
    poster = env.start_viewer(["/usr/bin/python3", "-c", OFFER_POSTER, env.station_ip, ",".join(sources),
                               str(args.offers)])
    started = time.time()
    while poster.poll() is None and time.time() - started < 330:
        peak = [max(peak[0], descriptors(pid)), max(peak[1], rss_kb(pid))]
        time.sleep(0.05)
    out, _ = poster.communicate(timeout=30)
    after = (descriptors(pid), rss_kb(pid))
    peak = [max(peak[0], after[0]), max(peak[1], after[1])]
    print("offers flood: %d hosts x %d offers in %.1f s: %s" % (args.addresses, args.offers, time.time() - started,
                                                              out.strip()))
    print("  descriptors: before %d, highest %d, right after %d" % (before[0], peak[0], after[0]))
    print("  VmRSS:       before %.1f MB, highest %.1f MB, right after %.1f MB" %
          (before[1] / 1024, peak[1] / 1024, after[1] / 1024))


def tiny_flood(env, host, args):
    flooder_ip, *real_ips = add_addresses(env, 1 + args.real, first=100)
    flooder = env.start_viewer(["/usr/bin/python3", "-c", TINY_FLOODER, env.station_ip, flooder_ip,
                                str(args.rate), str(args.seconds)])
    time.sleep(1)
    results = []

    def real(source):
        p = env.start_viewer(["/usr/bin/python3", "-c", OFFER_POSTER, env.station_ip, source, "1"])
        out, _ = p.communicate(timeout=60)
        results.append(json.loads(out.strip().splitlines()[-1]) if out.strip() else {"answered": 0})

    threads = []
    for source in real_ips[:max(0, int(args.seconds) - 1)]:
        t = threading.Thread(target=real, args=(source,))
        t.start()
        threads.append(t)
        time.sleep(1)
    for t in threads:
        t.join()
    out, _ = flooder.communicate(timeout=60)
    answered = sum(r["answered"] for r in results)
    print("tiny flood: %s; real offers from other hosts, one a second: %d of %d answered" %
          (out.strip(), answered, len(results)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--flood", choices=("offers", "tiny", "both"), default="both")
    parser.add_argument("--addresses", type=int, default=64)
    parser.add_argument("--offers", type=int, default=16)
    parser.add_argument("--rate", type=int, default=1400)
    parser.add_argument("--seconds", type=float, default=13)
    parser.add_argument("--real", type=int, default=12)
    args = parser.parse_args()
    for flood in (("offers", "tiny") if args.flood == "both" else (args.flood,)):
        with StationEnv(os.getcwd(), tag="of") as env:
            env.start_desktop("320x240x24", moving=False)
            env.start_sound(seconds=600)
            host = env.start_host(args.host)
            (offers_flood if flood == "offers" else tiny_flood)(env, host, args)
            if host.poll() is not None:
                print("the engine host ended during the flood")
            env.stop_host(timeout=60)


if __name__ == "__main__":
    main()
