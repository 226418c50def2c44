"""Soak of the engine host built with AddressSanitizer: JOINS sessions of real peers come and go
in rounds. Each round, a load viewer's batch watches briefly and leaves by close notify; another
batch is killed once connected (no close notify, no datagram ever again: its sessions go at
sessionTimeout); and a poster sends offers whose peer never starts the handshake (their sessions
go at the handshake deadline). Both time-outs are short here so that the run takes a couple of
minutes. At the end every session is gone, the host's open descriptors and threads are what they
were after a warm-up viewer had come and gone (the capture and encoders the first viewer starts
stay up by design), and on SIGTERM LeakSanitizer reports nothing.

  run_soak.py ENGINE_HOST LOAD_VIEWER WORK_DIR [JOINS]
"""
import json
import os
import signal
import sys
import time

from lumacast_test import ONE_ADDRESS_LOAD, StationEnv, fail

# Every batch comes from the viewers' one address, ten at once.
CONFIG = "[sys]\nlogLevel=3\n[rtc]\nsessionTimeout=2000000\nhandshakeTimeout=2000000\n" + ONE_ADDRESS_LOAD
BATCH = 10
# The manager tests its sessions every 5 s: a session is gone within its time-out and one test.
SETTLE_SECONDS = 2 + 5 + 3

POSTER = r'''
import os, socket, sys
server, count = sys.argv[1], int(sys.argv[2])
fp = ":".join("%02X" % b for b in os.urandom(32))
answered = 0
for i in range(count):
    ufrag, pwd = os.urandom(3).hex(), os.urandom(12).hex()
    body = ("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n"
            "a=fingerprint:sha-256 %s\r\na=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
            "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
            % (ufrag, pwd, fp)).encode()
    s = socket.create_connection((server, 1988), timeout=20)
    s.sendall(b"POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    got = b""
    while True:  # up to the end of the reply's body: the server may keep the connection a while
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
    answered += b'"sdp"' in got
print(answered, flush=True)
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
    host_binary, viewer_binary, work = sys.argv[1:4]
    joins = int(sys.argv[4]) if len(sys.argv) > 4 else 500
    # The peers are ours too, built with the sanitizer; only the host's leaks count here.
    peer_env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    with StationEnv(work, tag="sk") as env:
        env.start_desktop("320x240x24")
        env.start_sound(seconds=600)
        host = env.start_host(host_binary, CONFIG)

        def load(viewers, seconds):
            return env.start_viewer([viewer_binary, "--server", env.signalling, "--bind", env.viewer_ip, "--viewers",
                                     str(viewers), "--seconds", str(seconds), "--settle", "0.2", "--threads", "1"],
                                    env=peer_env)

        def closing_batch():
            p = load(BATCH, 0.5)
            out, _ = p.communicate(timeout=120)
            stats = json.loads(out.strip().splitlines()[-1])
            if stats["set_up"] != BATCH or stats["connected"] != BATCH:
                fail("a batch leaving by close notify: %s" % out.strip().splitlines()[-1])

        def vanishing_batch():
            p = load(BATCH, 600)
            deadline = time.time() + 120
            while time.time() < deadline:
                line = p.stdout.readline()
                if not line or "WINDOW_START" in line:
                    break
            p.send_signal(signal.SIGKILL)
            p.wait()
            if "WINDOW_START" not in line:
                fail("a batch to be killed never connected")

        def stale_offers():
            p = env.start_viewer(["/usr/bin/python3", "-c", POSTER, env.station_ip, str(BATCH)])
            out, _ = p.communicate(timeout=120)
            if out.strip() != str(BATCH):
                fail("stale offers answered: %r of %d" % (out.strip(), BATCH))

        closing_batch()  # warm-up: the first viewer starts capture and encoders
        time.sleep(SETTLE_SECONDS)
        start = (descriptors(host.pid), threads(host.pid))
        print("after the warm-up: %d descriptors, %d threads" % start, flush=True)

        counts = {"close notify": 0, "vanished": 0, "no handshake": 0}
        began = time.time()
        done = 0
        while done < joins:
            for kind, step in (("close notify", closing_batch), ("vanished", vanishing_batch),
                               ("no handshake", stale_offers)):
                if done >= joins:
                    break
                step()
                counts[kind] += BATCH
                done += BATCH
            if host.poll() is not None:
                fail("the engine host ended during the soak")
        print("%d joins in %.0f s: %s" % (done, time.time() - began, counts), flush=True)

        deadline = time.time() + SETTLE_SECONDS + 20
        while time.time() < deadline and (descriptors(host.pid), threads(host.pid)) != start:
            time.sleep(0.5)
        end = (descriptors(host.pid), threads(host.pid))
        print("at the end: %d descriptors, %d threads" % end, flush=True)
        code = env.stop_host(timeout=60)
        log = env.host_output()
        if "Sanitizer" in log:
            print(log[log.find("=="):][:6000])
            fail("the sanitizer reported at exit")
        if code != 0:
            print("\n".join(log.splitlines()[-30:]))
            fail("the engine host exited with %d" % code)
        if end[0] != start[0]:
            fail("descriptors: %d after the warm-up, %d at the end" % (start[0], end[0]))
        if end[1] != start[1]:
            fail("threads: %d after the warm-up, %d at the end" % (start[1], end[1]))
        print("PASS: %d joins and leaves; descriptors and threads back to %d and %d; no leak reported" %
              (done, start[0], start[1]))


if __name__ == "__main__":
    main()
