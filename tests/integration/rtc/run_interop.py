"""Interop test against a real WebRTC peer. The peer (aiortc, or headless Chromium) runs in one
network namespace and offers; rtc_answer_peer answers with this transport from another and
streams the H.264 + Opus fixture. Checks what the peer decoded and what the station saw.

  run_interop.py ANSWER_PEER FIXTURES --viewer aiortc|chromium [--loss N] [--sendrecv] [--probe [--link KBIT]]

--probe streams longer and checks that the bandwidth probes' padding raised the station's estimate
far above the small stream while the peer kept decoding; with --link the station's side of the
link carries only so many kbit/s, and the probes must not raise the estimate past it.
"""
import argparse
import json
import os
import subprocess
import tempfile
import time

from lumacast_test import NamespacePair, check_playwright, fail

HERE = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("answer_peer")
ap.add_argument("fixtures")
ap.add_argument("--viewer", choices=["aiortc", "chromium"], required=True)
ap.add_argument("--loss", type=int, default=0, help="percent of the station's RTP lost on the way")
ap.add_argument("--sendrecv", action="store_true", help="the peer also sends video and audio")
ap.add_argument("--probe", action="store_true", help="stream 20 s and check the estimate's probes")
ap.add_argument("--link", type=int, default=0, help="kbit/s the station's side of the link carries")
args = ap.parse_args()

pair = NamespacePair(("rs", "rv"), multicast=False)
STREAM_SECONDS, VIEW_SECONDS = (20, 22) if args.probe else (6, 8)


def sh(*cmd):
    subprocess.run(cmd, check=True)


def viewer_command(offer, answer):
    if args.viewer == "aiortc":
        cmd = ["/usr/bin/python3", os.path.join(HERE, "aiortc_viewer.py"), offer, answer, str(VIEW_SECONDS)]
        return cmd + (["--send"] if args.sendrecv else [])
    check_playwright()
    cmd = ["node", os.path.join(HERE, "chromium_viewer.js"), offer, answer, str(VIEW_SECONDS)]
    return cmd + (["--send"] if args.sendrecv else [])


def run():
    if args.link:
        # A token bucket on the station's way out: what queues beyond 100 ms is dropped.
        sh(*pair.in_a("tc"), "qdisc", "add", "dev", pair.veth_a, "root", "tbf", "rate", "%dkbit" % args.link,
           "burst", "16kb", "latency", "100ms")
    if args.loss:
        # Loss of the station's RTP and RTCP (first payload byte 128..191) on the viewer's input.
        nft = pair.in_b("nft")
        sh(*nft, "add", "table", "inet", "impair")
        sh(*nft, "add", "chain", "inet", "impair", "in", "{ type filter hook input priority 0; }")
        sh(*nft, "add", "rule", "inet", "impair", "in", "iifname", pair.veth_b, "udp", "sport", "16000",
           "@th,64,2", "2", "numgen", "random", "mod", "100", "<", str(args.loss), "drop")

    work = tempfile.mkdtemp(prefix="rtc-interop-")
    offer, answer = os.path.join(work, "offer.sdp"), os.path.join(work, "answer.sdp")
    viewer = subprocess.Popen(pair.in_b(*viewer_command(offer, answer)), stdout=subprocess.PIPE, text=True)
    for _ in range(3000):
        if os.path.exists(offer):
            break
        time.sleep(0.01)
    else:
        viewer.kill()
        fail("the viewer wrote no offer")
    station = subprocess.Popen(pair.in_a(args.answer_peer, pair.ip_a, "16000", offer, answer,
                                         os.path.join(args.fixtures, "video_320x240_15fps.h264"),
                                         os.path.join(args.fixtures, "audio_48k_stereo.ogg"), str(STREAM_SECONDS)),
                               stdout=subprocess.PIPE, text=True)
    v_out, _ = viewer.communicate(timeout=90)
    s_out, _ = station.communicate(timeout=90)
    print("viewer: " + v_out.strip())
    print("station: " + s_out.strip(), flush=True)
    v = json.loads(v_out.strip().splitlines()[-1])
    s = json.loads(s_out.strip().splitlines()[-1])
    return v, s


def check(v, s):
    if "error" in v:
        fail("viewer error: " + v["error"])
    if not s.get("connected"):
        fail("the station never connected")
    if s["failures"]:
        fail("publishing failed %d times" % s["failures"])
    if s["h264_payload_type"] == 125:
        fail("the answer did not take the offer's H.264 payload type")
    if not s["data_channel"]:
        fail("the station's SCTP association was not established")
    # 6 s at 15 fps are 90 frames; a viewer may miss the first ones before its track starts.
    if args.viewer == "aiortc":
        if v["video_frames"] < 60:
            fail("aiortc decoded only %d video frames" % v["video_frames"])
        if v["sizes"] != [[320, 240]]:
            fail("decoded sizes %s" % v["sizes"])
        if v["audio_frames"] < (100 if args.loss else 150):
            fail("aiortc received only %d audio frames" % v["audio_frames"])
        if not v["channel_open"]:
            fail("the data channel did not open")
        if not s["close_notify"]:
            fail("the station did not see aiortc's close notify")
    else:
        if v.get("answer_applied") != "ok":
            fail("Chromium refused the answer: %s" % v.get("answer_applied"))
        if v["video_frames"] < 60 or (v["width"], v["height"]) != (320, 240):
            fail("Chromium decoded %d frames of %dx%d" % (v["video_frames"], v["width"], v["height"]))
        if v["video_payload_type"] != s["h264_payload_type"]:
            fail("Chromium decoded payload type %s" % v["video_payload_type"])
        if v["audio_packets"] < 150:
            fail("Chromium received only %d audio packets" % v["audio_packets"])
        if not v["channel_open"]:
            fail("the data channel did not open")
    if args.loss and s["retransmitted"] == 0:
        fail("nothing was retransmitted under %d %% loss" % args.loss)
    if args.probe:
        # The fixture is about 150 kbit/s: without probes the estimate stays at its start of 1 Mbit/s.
        highest = s["highest_estimate_bps"]
        least, most = (1500000, args.link * 1200) if args.link else (3000000, 30000000)
        if s["padding_bytes"] == 0 or not least <= highest <= most:
            fail("the probes took the estimate to %d bit/s with %d bytes of padding" % (highest, s["padding_bytes"]))
        # The padding is taken: the picture goes on and never breaks (no key frame is asked for).
        # A probe that overfills a narrow link queues the media behind it and loses padding, which
        # the viewer asks for again; the NACKs and Chromium's freeze count (a matter of timing on
        # a busy machine) are printed, not judged.
        if v["video_frames"] < STREAM_SECONDS * 15 * 8 // 10 or v["plis"] > 1:
            fail("with padding Chromium decoded %d frames and sent %d PLIs" % (v["video_frames"], v["plis"]))
    if args.sendrecv and (s["video_frames_received"] < 30 or s["audio_frames_received"] < 100):
        fail("the station assembled %d video frames and %d audio frames from the peer"
             % (s["video_frames_received"], s["audio_frames_received"]))
    print("PASS")


with pair:
    verdict = run()
check(*verdict)
