"""Descriptors of the engine host after offers that never start ICE: the host runs in one
namespace (Xvfb desktop, PulseAudio), a poster in the other sends valid offers one after another
and reads each answer, then never sends a datagram. Prints the host's open descriptors and
threads before, right after the last answer and WAIT seconds later. At most [rtc] maxViewers
(256) sessions are set up at once; the offers beyond are refused.

  sudo /usr/bin/python3 bench/engine/stale_offers.py build/default/src/host/lumacast-engine-host \
      [--offers 1000] [--wait 60]
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration",
                                "common"))
from lumacast_test import ONE_ADDRESS_LOAD, StationEnv, fail  # noqa: E402

# Sends COUNT offers shaped like a browser's (fresh ICE credentials each) and prints how many got
# an answer. Bounded: at most 600 s in all, 10 s per request.
POSTER = r'''
import json, os, socket, sys, time
server, count = sys.argv[1], int(sys.argv[2])
FP = ":".join("%02X" % b for b in os.urandom(32))
def offer():
    ufrag, pwd = os.urandom(3).hex(), os.urandom(12).hex()
    return ("v=0\r\no=- %d 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
            "a=msid-semantic: WMS\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n"
            "a=fingerprint:sha-256 %s\r\na=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
            "a=rtpmap:111 opus/48000/2\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n"
            "a=fingerprint:sha-256 %s\r\na=setup:actpass\r\na=mid:1\r\na=recvonly\r\na=rtcp-mux\r\n"
            "a=rtpmap:96 H264/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
            "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
            % (int.from_bytes(os.urandom(6), "big"), ufrag, pwd, FP, ufrag, pwd, FP)).encode()
answered, end = 0, time.monotonic() + 600
for i in range(count):
    if time.monotonic() > end:
        break
    body = offer()
    head = (b"POST / HTTP/1.1\r\nHost: %s:1988\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
            % (server.encode(), len(body)))
    try:
        s = socket.create_connection((server, 1988), timeout=10)
        s.sendall(head + body)
        got = b""
        while True:  # up to the end of the reply's body: the server may keep the connection a while
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
            head_end = got.find(b"\r\n\r\n")
            if head_end >= 0:
                length = [int(l.split(b":")[1]) for l in got[:head_end].split(b"\r\n")
                          if l.lower().startswith(b"content-length:")]
                if length and len(got) >= head_end + 4 + length[0]:
                    break
        s.close()
        if b'"sdp"' in got:
            answered += 1
    except OSError:
        pass
print(json.dumps({"offers": count, "answered": answered}), flush=True)
'''


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--offers", type=int, default=1000)
    parser.add_argument("--wait", type=float, default=60)
    args = parser.parse_args()
    with StationEnv(os.getcwd(), tag="so") as env:
        env.start_desktop("320x240x24", moving=False)
        env.start_sound(seconds=30)
        # Every offer comes from one address (bench/engine/offer_flood.py floods with the limits on).
        host = env.start_host(args.host, "[sys]\nlogLevel=3\n[rtc]\n" + ONE_ADDRESS_LOAD)
        pid = host.pid
        time.sleep(1)
        before = (descriptors(pid), threads(pid))
        started = time.time()
        poster = env.start_viewer(["/usr/bin/python3", "-c", POSTER, env.station_ip, str(args.offers)])
        out, _ = poster.communicate(timeout=660)
        posted = time.time() - started
        after = (descriptors(pid), threads(pid))
        time.sleep(args.wait)
        if host.poll() is not None:
            fail("the engine host ended during the run")
        later = (descriptors(pid), threads(pid))
        env.stop_host()
        print("poster: %s (%.1f s)" % (out.strip(), posted))
        print("descriptors: before %d, after the last answer %d, %.0f s later %d" %
              (before[0], after[0], args.wait, later[0]))
        print("threads:     before %d, after the last answer %d, %.0f s later %d" %
              (before[1], after[1], args.wait, later[1]))


if __name__ == "__main__":
    main()
