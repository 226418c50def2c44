"""Interop test: an aiortc viewer in one network namespace offers to rtc_answer_peer in another;
the viewer must decode the H.264 fixture's frames at their size, receive audio and open the
data channel; the station must see a connected session and the viewer's close notify."""
import json
import os
import subprocess
import sys
import tempfile
import time

ANSWER_PEER, FIXTURES = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
tag = "%d" % os.getpid()
ns_a, ns_b = "rtcst" + tag, "rtcvw" + tag
veth_a, veth_b = "vrs" + tag, "vrv" + tag
net = "10.213.%d" % (100 + os.getpid() % 100)


def sh(*args):
    subprocess.run(args, check=True)


def cleanup():
    for ns in (ns_a, ns_b):
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


try:
    sh("ip", "netns", "add", ns_a)
    sh("ip", "netns", "add", ns_b)
    sh("ip", "link", "add", veth_a, "netns", ns_a, "type", "veth", "peer", "name", veth_b, "netns", ns_b)
    sh("ip", "-n", ns_a, "addr", "add", net + ".1/24", "dev", veth_a)
    sh("ip", "-n", ns_b, "addr", "add", net + ".2/24", "dev", veth_b)
    for ns, dev in ((ns_a, veth_a), (ns_b, veth_b)):
        sh("ip", "-n", ns, "link", "set", dev, "up")
        sh("ip", "-n", ns, "link", "set", "lo", "up")

    work = tempfile.mkdtemp(prefix="rtc-interop-")
    offer, answer = os.path.join(work, "offer.sdp"), os.path.join(work, "answer.sdp")
    viewer = subprocess.Popen(["ip", "netns", "exec", ns_b, "/usr/bin/python3",
                               os.path.join(HERE, "aiortc_viewer.py"), offer, answer, "8"],
                              stdout=subprocess.PIPE, text=True)
    for _ in range(1000):
        if os.path.exists(offer):
            break
        time.sleep(0.01)
    else:
        fail("aiortc wrote no offer")
    station = subprocess.Popen(["ip", "netns", "exec", ns_a, ANSWER_PEER, net + ".1", "16000", offer, answer,
                                os.path.join(FIXTURES, "video_320x240_15fps.h264"),
                                os.path.join(FIXTURES, "audio_48k_stereo.ogg"), "6"],
                               stdout=subprocess.PIPE, text=True)
    v_out, _ = viewer.communicate(timeout=60)
    s_out, _ = station.communicate(timeout=60)
    print("viewer: " + v_out.strip())
    print("station: " + s_out.strip())
    v = json.loads(v_out.strip().splitlines()[-1])
    s = json.loads(s_out.strip().splitlines()[-1])
    if not s.get("connected"):
        fail("the station never connected")
    if s["failures"]:
        fail("publishing failed %d times" % s["failures"])
    # 6 s at 15 fps are 90 frames; aiortc's decoder may miss the first ones before its track starts.
    if v["video_frames"] < 60:
        fail("aiortc decoded only %d video frames" % v["video_frames"])
    if v["sizes"] != [[320, 240]]:
        fail("decoded sizes %s" % v["sizes"])
    if v["audio_frames"] < 150:
        fail("aiortc received only %d audio frames" % v["audio_frames"])
    if not v["channel_open"] or not s["data_channel"]:
        fail("the data channel did not open")
    if s["h264_payload_type"] == 125:
        fail("the answer did not take the offer's H.264 payload type")
    if not s["close_notify"]:
        fail("the station did not see aiortc's close notify")
    print("PASS")
finally:
    cleanup()
