"""Where a viewer's time to first frame goes, packet by packet: a live station at 1080p as in
run_engine_bench.py, tcpdump on the viewer's side of the veth pair, then the time-to-first-frame
runs of Chromium and aiortc; prints each run's timeline relative to its POST (signalling, STUN
checks, DTLS flights, first audio, the first video frames with their packets and bytes, the
viewer's RTCP) and the runs' own figures. Timings are figures, never a pass or a failure. Runs as
root and needs tcpdump (apt-get install tcpdump).

  ttff_trace.py [BUILD_DIR [WORK_DIR]] [--runs N] [--size 1920x1080] [--frames 6]

A GSO batch of the station shows as one large datagram (the capture is taken before the viewer's
socket splits it).
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
sys.path.insert(0, HERE)
from lumacast_test import StationEnv  # noqa: E402
from run_engine_bench import CONFIG, Bench  # noqa: E402

HANDSHAKE = {1: "ClientHello", 2: "ServerHello", 3: "HelloVerifyRequest", 4: "NewSessionTicket", 11: "Certificate",
             12: "ServerKeyExchange", 13: "CertificateRequest", 14: "ServerHelloDone", 15: "CertificateVerify",
             16: "ClientKeyExchange"}


def read_pcap(path):
    """(time s, source ip, source port, protocol, payload) of every IPv4 UDP or TCP packet."""
    with open(path, "rb") as f:
        header = f.read(24)
        if len(header) < 24:
            return
        nanos = struct.unpack("<I", header[:4])[0] == 0xA1B23C4D
        link = struct.unpack("<I", header[20:24])[0]
        while True:
            record = f.read(16)
            if len(record) < 16:
                return
            sec, frac, size, _ = struct.unpack("<IIII", record)
            data = f.read(size)
            ip = data[14 if link == 1 else 16:]
            if len(ip) < 20 or ip[0] >> 4 != 4:
                continue
            l4 = ip[(ip[0] & 15) * 4:]
            source = ".".join(str(b) for b in ip[12:16])
            t = sec + frac / (1e9 if nanos else 1e6)
            if ip[9] == 17 and len(l4) >= 8:
                yield t, source, struct.unpack(">H", l4[:2])[0], "udp", l4[8:], struct.unpack(">H", l4[4:6])[0] - 8
            elif ip[9] == 6 and len(l4) >= 20:
                total = struct.unpack(">H", ip[2:4])[0] - (ip[0] & 15) * 4 - (l4[12] >> 4) * 4
                yield t, source, struct.unpack(">H", l4[:2])[0], "tcp", l4[(l4[12] >> 4) * 4:], total


def describe(payload):
    """A datagram of the connection in words (RFC 7983 demultiplexing)."""
    if not payload:
        return "?"
    first = payload[0]
    if first < 4 and len(payload) >= 20:
        kind = {0x0001: "STUN binding request", 0x0101: "STUN binding response",
                0x0111: "STUN binding error"}.get(struct.unpack(">H", payload[:2])[0], "STUN")
        at, attributes = 20, []
        while at + 4 <= len(payload):
            kind_, length = struct.unpack(">HH", payload[at:at + 4])
            attributes.append(kind_)
            at += 4 + ((length + 3) & ~3)
        return kind + (" USE-CANDIDATE" if 0x25 in attributes else "")
    if 20 <= first <= 63:
        names, at = [], 0
        while at + 13 <= len(payload):
            content, length = payload[at], struct.unpack(">H", payload[at + 11:at + 13])[0]
            if content == 22 and at + 13 < len(payload):
                epoch = struct.unpack(">H", payload[at + 3:at + 5])[0]
                names.append("Finished (encrypted)" if epoch else HANDSHAKE.get(payload[at + 13], "handshake"))
            else:
                names.append({20: "ChangeCipherSpec", 21: "Alert", 23: "application data"}.get(content, "?"))
            at += 13 + length
        return "DTLS " + ", ".join(names)
    if 128 <= first <= 191 and len(payload) >= 12:
        if 64 <= payload[1] & 0x7F <= 95:
            return "RTCP (first packet type %d)" % payload[1]
        return "RTP"
    return "other"


def answer_ssrcs(payload):
    """{ssrc: "audio" or "video"} from the a=ssrc lines of the answer's SDP."""
    kinds, kind = {}, None
    for line in payload.decode("latin-1").replace("\\r\\n", "\n").splitlines():
        if line.startswith("m="):
            kind = line[2:].split(" ")[0]
        elif line.startswith("a=ssrc:") and kind in ("audio", "video"):
            kinds[int(line[7:].split(" ")[0])] = kind
    return kinds


def timelines(path, station_ip, frames):
    """One list of (ms after the POST, text) per POST found in the capture."""
    runs, events, video, audio_seen, kinds = [], None, {}, False, {}

    def close_run():
        if events is None:
            return
        for ts, v in sorted(video.items(), key=lambda item: item[1]["first"])[:frames]:
            events.append(((v["first"] - t0) * 1000, "<- video frame ts %d: %d datagrams, %d bytes, until %.1f ms" % (
                ts, v["count"], v["bytes"], (v["last"] - t0) * 1000)))
        runs.append(sorted(events))

    t0 = 0.0
    for t, source, port, protocol, payload, size in read_pcap(path):
        from_station = source == station_ip
        if protocol == "tcp":
            if size <= 0:
                continue
            if payload.startswith(b"POST"):
                close_run()
                t0, events, video, audio_seen, kinds = t, [], {}, False, {}
                events.append((0.0, "-> POST (offer)"))
            elif events is not None and from_station and payload.startswith(b"HTTP/1.1"):
                events.append(((t - t0) * 1000, "<- answer"))
                kinds = answer_ssrcs(payload)
            continue
        if events is None:
            continue
        text = describe(payload)
        if text == "RTP":
            kind = kinds.get(struct.unpack(">I", payload[8:12])[0]) if from_station else None
            if kind == "audio" and not audio_seen:
                events.append(((t - t0) * 1000, "<- first audio packet"))
                audio_seen = True
            elif kind == "video":
                ts = struct.unpack(">I", payload[4:8])[0]
                v = video.setdefault(ts, {"first": t, "last": t, "count": 0, "bytes": 0})
                v["last"], v["count"], v["bytes"] = t, v["count"] + 1, v["bytes"] + size
            continue
        if text.startswith("DTLS application data"):
            continue  # the data channel's SCTP
        events.append(((t - t0) * 1000, "%s %s, %d bytes" % ("<-" if from_station else "->", text, size)))
    close_run()
    return runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("work", nargs="?", default=None)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--frames", type=int, default=6, help="video frames listed per run")
    args = parser.parse_args()
    if shutil.which("tcpdump") is None:
        sys.exit("tcpdump is missing (apt-get install tcpdump)")
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-engine-work"))
    os.makedirs(work, exist_ok=True)
    width, height = (int(x) for x in args.size.split("x"))

    with StationEnv(work, tag="t") as env:
        display = env.start_desktop(geometry="%dx%dx24" % (width, height), moving=False)
        env.start(env.in_station(os.path.join(build, "bench", "media", "e2e", "bench_x11_animator")),
                  env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.start_sound(seconds=600)
        capture = os.path.join(env.run_dir, "viewer.pcap")
        tcpdump = env.start(env.in_viewer("tcpdump", "-U", "-s", "3000", "-i", env.veth_viewer, "-w", capture,
                                          "udp or tcp port 1988"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.start_host(os.path.join(build, "src", "host", "lumacast-engine-host"),
                       config=CONFIG.format(w=width, h=height))
        time.sleep(2)
        page = env.serve_player_page(os.path.join(ROOT, "webroot"))
        chromium, aiortc = Bench(env, build, args).ttff(page)
        time.sleep(1)
        tcpdump.terminate()
        tcpdump.wait(timeout=10)
        env.stop_host()
        runs = timelines(capture, env.station_ip, args.frames)

    names = ["Chromium run %d" % (i + 1) for i in range(args.runs)] + \
            ["aiortc run %d" % (i + 1) for i in range(args.runs)]
    for name, run in zip(names + ["extra run %d" % i for i in range(len(runs))], runs):
        print("\n%s (ms after the POST; -> viewer to station, <- station to viewer)" % name)
        for ms, text in run:
            print("  %8.1f  %s" % (ms, text))
    print("\nChromium: %s\naiortc: %s" % (json.dumps({k: v for k, v in chromium.items() if k != "candidate_pairs"}),
                                          json.dumps(aiortc)))


if __name__ == "__main__":
    main()
