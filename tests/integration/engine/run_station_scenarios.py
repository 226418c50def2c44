"""The station's sessions end to end, one scenario per run, each in its own pair of namespaces
with the engine host tracing at level 5 (its trace lines are what the checks read):

  three_viewers  three recv-only aiortc viewers at once all get the desktop; the encoders are set
                 up once and one key frame is made per viewer; nobody sends media (no message 6/7)
  sendrecv       a viewer sending H.264 + Opus: message 6, its pictures are decoded; when it closes,
                 its close notify removes it at once: message 7, its decoders dropped
  vanish         a viewer killed without a close alert is removed after sessionTimeout; a viewer
                 that goes on watching is not
  broken_sdp     a broken offer gets no reply and its connection closes at once; the next valid
                 offer plays
  refusals       what one LAN host may not do, from a second address of the viewers' side: a fifth
                 offer while four of its own are still in their handshake gets 503, a request
                 whose Host is an outside name 421, requests beyond the address's budget 429, each
                 at once and without a session; a viewer at the first address still watches
  still_desktop  nothing moves: a first page (Chromium) sees the desktop's last change; a page
                 joining later, still nothing moving, sees the desktop within a second of connecting
  palette_720, palette_1080
                 six colours painted in turn on a still desktop of that size: Chromium's canvas and
                 aiortc's decoder each show every one within 6 per channel (the stream says which
                 matrix and range the pictures were converted with)
  slice_loss     a 1280x720 desktop, changing 4 times a second, cut into one slice per core; 10 % of
                 the station's RTP lost on the way to Chromium: the lost slices come back through
                 NACK and the page keeps showing the desktop
  connect_out    a second engine host in the viewers' namespace is told to connect out (message 4,
                 the peer-to-peer signalling form) to the station: both sides send media, and each
                 side's receive path decodes the other's pictures

  run_station_scenarios.py SCENARIO ENGINE_HOST WEBROOT WORK_DIR
"""
import json
import os
import signal
import subprocess
import sys
import time

from lumacast_test import PAINT, StationEnv, check_playwright, close, fail

HERE = os.path.dirname(os.path.abspath(__file__))
VIEWER = os.path.join(HERE, "aiortc_station_viewer.py")
TRACE = "[sys]\nlogLevel=5\n"


def last_json(text):
    lines = text.strip().splitlines()
    if not lines:
        fail("a viewer printed nothing")
    return json.loads(lines[-1])


def viewer(env, seconds, *flags):
    return env.start_viewer(["/usr/bin/python3", VIEWER, env.signalling, str(seconds)] + list(flags))


def result(name, process, timeout=60):
    out, _ = process.communicate(timeout=timeout)
    print("%s: %s" % (name, out.strip()), flush=True)
    stats = last_json(out)
    if "error" in stats:
        fail("%s: %s" % (name, stats["error"]))
    return stats


def expect_desktop(name, stats, colour=PAINT):
    if stats["video_frames"] < 3 or stats["sizes"] != [[640, 480]]:
        fail("%s decoded %d frames of sizes %s" % (name, stats["video_frames"], stats["sizes"]))
    if not close(stats["centre_rgb"], colour):
        fail("%s's picture shows %s, the desktop is %s" % (name, stats["centre_rgb"], colour))


def show_log(env, lines=40):
    print("station log (tail):\n" + "\n".join(env.host_output().splitlines()[-lines:]), flush=True)


def three_viewers(env):
    env.start_desktop()
    env.start_sound()
    env.start_host(host_binary, TRACE)
    viewers = []
    for i in range(3):
        viewers.append(viewer(env, 6))
        time.sleep(1.5)
    stats = [result("viewer %d" % i, v) for i, v in enumerate(viewers)]
    for i, s in enumerate(stats):
        expect_desktop("viewer %d" % i, s)
    if sorted(s["answer_id"] for s in stats) != ["Corvane_0", "Corvane_1", "Corvane_2"]:
        fail("answer ids %s" % [s["answer_id"] for s in stats])
    log = env.host_output()
    show_log(env)
    ports = {line.split("==")[1] for line in log.splitlines() if "rill_p2p_startRtc,port==" in line}
    if log.count("rill_p2p_startRtc,port==") != 3 or len(ports) != 3:
        fail("sessions started on ports %s" % sorted(ports))
    if log.count("encoded as") != 1:
        fail("the video encoder was set up %d times for three viewers" % log.count("encoded as"))
    # Every viewer saw the desktop (above), so each got a key frame. Forced key frames are at most
    # one a second for the encoding: a viewer that asks within a second of the last one is served
    # by the next forced or periodic key frame, so three joins make one to three of them, each a
    # key frame.
    made, requested = log.count("sendkey.frametype==1"), log.count("sendkey.frametype==")
    if not 1 <= requested <= 3 or made != requested:
        fail("%d requested key frames (%d made) for three viewers" % (requested, made))
    if "engine host: message 6" in log or "engine host: message 7" in log:
        fail("recv-only viewers were reported as peers that send media")


def sendrecv(env):
    env.start_desktop()
    env.start_sound()
    env.start_host(host_binary, TRACE)  # the default sessionTimeout (30 s): only a close notify is quick
    peer = viewer(env, 6, "--send")
    if not env.wait_for_output("engine host: message 6 uid 0 ", 15):
        show_log(env)
        fail("no message 6 for a viewer that sends media")
    stats = result("sending viewer", peer)  # it has closed: its close notify is on the way
    expect_desktop("the sending viewer", stats)
    removed = env.wait_for_output("engine host: message 7 uid 0 ", 5)
    dropped = (env.wait_for_output("video decoder dropped,uid==0", 2) and
               env.wait_for_output("audio decoder dropped,uid==0", 2))
    log = env.host_output()
    show_log(env)
    if "width==640,height==480" not in log:
        fail("the receive path decoded no 640x480 picture of the sending viewer")
    if "decode video fail" in log or "decode audio fail" in log:
        fail("the receive path failed to decode the viewer's media")
    if not any("method=read" in line and "type==warning,desc==CN" in line for line in log.splitlines()):
        fail("the viewer's close notify did not arrive")
    if not removed:  # a silent session would go only after 30 s
        fail("no message 7 within 5 s of the viewer's close notify")
    if not dropped:
        fail("the viewer's decoders were not dropped")
    if log.count("webrtc disconnect") != 1:
        fail("the closed session was torn down %d times" % log.count("webrtc disconnect"))


def vanish(env):
    env.start_desktop()
    env.start_sound()
    env.start_host(host_binary, TRACE + "[rtc]\nsessionTimeout=3000000\n")
    doomed = viewer(env, 0, "--hold")
    line = doomed.stdout.readline()
    if "first_frame" not in line:
        fail("the viewer to be killed got no picture: %r" % line)
    watcher = viewer(env, 16)
    time.sleep(2)
    doomed.send_signal(signal.SIGKILL)  # no close alert, no datagram ever again
    doomed.wait()
    killed = time.time()
    removed = env.wait_for_output("remove timeout session:0", 3 + 5 + 3)
    after = time.time() - killed
    torn_down = env.wait_for_output("webrtc disconnect", 3)
    disconnects = env.count_output("webrtc disconnect")  # the watcher is still there
    stats = result("watching viewer", watcher)
    log = env.host_output()
    show_log(env)
    if not removed:
        fail("the silent viewer was not removed within sessionTimeout + one time-out test")
    if not torn_down:
        fail("the silent viewer's session was not torn down")
    if "remove timeout session:1" in log:
        fail("a viewer that kept watching was removed as silent")
    if disconnects != 1:
        fail("%d sessions torn down, one viewer vanished" % disconnects)
    expect_desktop("the watching viewer", stats)
    if stats["connection_state"] != "connected":
        fail("the watching viewer ended %s" % stats["connection_state"])
    print("the silent viewer was removed %.1f s after it was killed" % after)


BROKEN_OFFER = (
    "import json, socket, sys, time\n"
    "body = b'v=0\\r\\no=- 1 1 IN IP4 0.0.0.0\\r\\nthis is not an sdp line\\r\\n'\n"
    "head = b'POST / HTTP/1.1\\r\\nHost: %s:1988\\r\\nContent-Type: text/plain\\r\\n' % sys.argv[1].encode()\n"
    "head += b'Content-Length: %d\\r\\n\\r\\n' % len(body)\n"
    "s = socket.create_connection((sys.argv[1], 1988), timeout=10)\n"
    "s.sendall(head + body)\n"
    "sent, got = time.monotonic(), b''\n"
    "while True:\n"
    "    chunk = s.recv(4096)\n"
    "    if not chunk:\n"
    "        break\n"
    "    got += chunk\n"
    "print(json.dumps({'reply_bytes': len(got), 'closed_after': time.monotonic() - sent}))\n")


def broken_sdp(env):
    env.start_desktop()
    env.start_sound()
    env.start_host(host_binary, TRACE)
    poster = env.start_viewer(["/usr/bin/python3", "-c", BROKEN_OFFER, env.station_ip])
    reply = result("broken offer", poster, timeout=20)
    if reply["reply_bytes"] != 0:
        fail("a broken offer got %d reply bytes" % reply["reply_bytes"])
    # A refused offer's connection is closed at once, without the linger of an answered one.
    if reply["closed_after"] >= 0.8:
        fail("the connection of a broken offer closed after %.2f s" % reply["closed_after"])
    if " connect server failure!" not in env.host_output():
        show_log(env)
        fail("the refused offer was not logged")
    stats = result("viewer after it", viewer(env, 5))
    show_log(env)
    expect_desktop("the viewer after a broken offer", stats)
    if stats["answer_id"] != "Corvane_0":
        fail("the first answer is %s" % stats["answer_id"])
    print("the broken offer's connection closed after %.2f s" % reply["closed_after"])


# Run from a second address of the viewers' side: five offers that never start their handshake,
# a request for an outside host name, then small requests until one gets 429 (at most 40). Prints
# the status line of each reply and how long the refused connections stayed open.
REFUSALS = r"""
import json, os, socket, sys, time
station, source = sys.argv[1], sys.argv[2]
FP = ":".join("%02X" % b for b in os.urandom(32))
def offer():
    ufrag, pwd = os.urandom(3).hex(), os.urandom(12).hex()
    return ("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
            "c=IN IP4 0.0.0.0\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\na=fingerprint:sha-256 %s\r\n"
            "a=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:96 H264/90000\r\n"
            "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n" % (ufrag, pwd, FP)).encode()
def post(body, host=station + ":1988"):
    s = socket.socket()
    s.settimeout(10)
    s.bind((source, 0))
    s.connect((station, 1988))
    s.sendall(b"POST / HTTP/1.1\r\nHost: %s\r\nContent-Length: %d\r\n\r\n" % (host.encode(), len(body)) + body)
    sent, got = time.monotonic(), b""
    while True:
        head = got.split(b"\r\n\r\n", 1)
        if len(head) == 2 and b" 200 " in head[0].split(b"\r\n")[0]:
            break  # an answer: its connection lingers, the rest is not waited for
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    s.close()
    return got.split(b"\r\n", 1)[0].decode(), time.monotonic() - sent
offers = [post(offer()) for _ in range(5)]
outside = post(offer(), "rebound.example:1988")
burst = []
while len(burst) < 40 and (not burst or "429" not in burst[-1][0]):
    burst.append(post(b"v=0}"))
print(json.dumps({"offers": offers, "outside_host": outside, "burst": burst}))
"""


def refusals(env):
    env.start_desktop()
    env.start_sound()
    env.start_host(host_binary, TRACE)
    second = env.station_ip.rsplit(".", 1)[0] + ".3"
    subprocess.run(env.in_viewer("ip", "addr", "add", second + "/24", "dev", env.veth_viewer), check=True)
    got = result("refused requests", env.start_viewer(["/usr/bin/python3", "-c", REFUSALS, env.station_ip, second]))
    statuses = [status for status, _ in got["offers"]]
    if statuses != ["HTTP/1.1 200 OK"] * 4 + ["HTTP/1.1 503 Service Unavailable"]:
        fail("five offers of one host still in their handshake: %s" % statuses)
    if got["outside_host"][0] != "HTTP/1.1 421 Misdirected Request":
        fail("a request for an outside host name got %s" % got["outside_host"][0])
    if got["burst"][-1][0] != "HTTP/1.1 429 Too Many Requests":
        fail("%d requests of one host and never a 429" % len(got["burst"]))
    refused = [got["offers"][4], got["outside_host"], got["burst"][-1]]
    if any(seconds >= 0.8 for _, seconds in refused):
        fail("refused connections stayed open %s s" % [round(s, 2) for _, s in refused])
    sessions = env.count_output("rill_p2p_startRtc,port==")
    if sessions != 4:
        show_log(env)
        fail("%d sessions were set up for four answered offers" % sessions)
    stats = result("viewer at the first address", viewer(env, 5))
    expect_desktop("the viewer at the first address", stats)
    print("refused at once: %s" % ", ".join("%s after %.3f s" % (status[9:12], seconds) for status, seconds in refused))


def chromium(env, page, seconds):
    return env.start_viewer(["node", os.path.join(HERE, "chromium_player.js"), page, str(seconds)])


def still_desktop(env):
    # Chromium shows a picture as soon as it is complete; aiortc holds each one back until a
    # packet of the next arrives, which on a still desktop may never come.
    check_playwright()
    env.start_desktop(moving=False)
    env.start_sound()
    env.start_host(host_binary, TRACE)
    page = env.serve_player_page(webroot)
    last_change = (32, 96, 208)
    first = chromium(env, page, 15)
    # The page's autoplay offer and the play button's one; then the page plays for a few seconds.
    if not env.wait_for_output("rill_p2p_startRtc,port==", 30, count=2):
        show_log(env)
        fail("the first page did not offer twice")
    time.sleep(2)
    env.paint(last_change)  # one change, then nothing moves again
    a = result("first page", first)
    if not a["playing"] or not close(a["patch_rgb"], last_change):
        fail("the first page shows %s, the desktop's last change is %s" % (a["patch_rgb"], last_change))
    time.sleep(2)
    b = result("later page", chromium(env, page, 15))
    show_log(env)
    if not b["playing"] or not close(b["patch_rgb"], last_change):
        fail("the later page shows %s, the still desktop is %s" % (b["patch_rgb"], last_change))
    if "connected_ms" not in b or "first_frame_ms" not in b:
        fail("the later page never connected or never showed a picture")
    waited = (b["first_frame_ms"] - b["connected_ms"]) / 1000.0
    print("on a still desktop the later page showed its first picture %.3f s after it connected" % waited)
    # Without a fresh key frame for it, a viewer of a still desktop would wait for ever; the
    # bound is loose so that a loaded machine does not fail it (the figure is printed above), but
    # under Chromium's own key-frame request after 3 s without a picture, which would hide a
    # picture sent too early for the page.
    if waited > 2.0:
        fail("the later page waited %.2f s for a picture of the still desktop" % waited)


def connect_out(env):
    env.start_desktop()
    env.start_sound()
    env.start_host(host_binary, TRACE)
    # The calling host shares the station's desktop (through the X socket's file) and works in a
    # folder of its own.
    caller_dir = os.path.join(env.run_dir, "caller")
    os.makedirs(caller_dir)
    with open(os.path.join(caller_dir, "rill_config.ini"), "w") as f:
        f.write(TRACE)
    caller_log_path = os.path.join(env.run_dir, "caller.log")
    with open(caller_log_path, "w") as caller_log:
        caller = env.start(env.in_viewer(os.path.abspath(host_binary), "--connect",
                                         "webrtc://%s/live/livestream" % env.signalling),
                           cwd=caller_dir, stdout=caller_log, stderr=subprocess.STDOUT,
                           env=dict(os.environ, DISPLAY=env.display))
        station_decoded = env.wait_for_output("width==640,height==480", 20)
        deadline = time.time() + 10
        caller_text = ""
        while time.time() < deadline:
            with open(caller_log_path) as f:
                caller_text = f.read()
            if "width==640,height==480" in caller_text:
                break
            time.sleep(0.2)
        caller.send_signal(signal.SIGTERM)
        caller.wait(timeout=20)
    show_log(env)
    print("caller log (tail):\n" + "\n".join(caller_text.splitlines()[-20:]), flush=True)
    if "engine host: message 4 uid 0 result 0" not in caller_text:
        fail("the caller's connect message did not succeed")
    if not env.wait_for_output("engine host: message 6 uid 0 ", 1):
        fail("the station saw no peer sending media")
    if not station_decoded:
        fail("the station's receive path decoded no picture of the caller")
    if "width==640,height==480" not in caller_text:
        fail("the caller's receive path decoded no picture of the station")
    if caller.returncode != 0:
        fail("the caller ended with %d" % caller.returncode)


PALETTE = [(31, 122, 60), (200, 40, 50), (40, 70, 190), (230, 210, 40), (128, 128, 128), (250, 250, 250)]


def palette(env, geometry):
    check_playwright()
    env.start_desktop(geometry + "x24", moving=False)
    env.start_host(host_binary, TRACE)
    page = env.serve_player_page(webroot)
    hold = 1.5
    seconds = hold * (len(PALETTE) + 1) + 2
    browser = env.start_viewer(["node", os.path.join(HERE, "chromium_palette.js"), page, str(seconds)])
    aiortc = viewer(env, seconds + 6, "--colours")
    # Both play before the first colour: Chromium says so, aiortc decodes the desktop's picture.
    first = json.loads(browser.stdout.readline() or "{}")
    if not first.get("playing"):
        show_log(env)
        fail("Chromium did not play: %s" % first)
    time.sleep(1)
    # The last colour is followed by one more change: aiortc shows a picture only once a packet of
    # the next one arrives.
    for colour in PALETTE + [PAINT]:
        env.paint(colour)
        time.sleep(hold)
    shown = result("Chromium", browser)
    got = result("aiortc", aiortc)
    width, height = (int(x) for x in geometry.split("x"))
    if shown["size"] != [width, height] or [width, height] not in got["sizes"]:
        fail("pictures of %s (Chromium) and %s (aiortc), the desktop is %s" % (shown["size"], got["sizes"], geometry))
    for name, samples in (("Chromium", shown["samples"]), ("aiortc", got["colours"])):
        for colour in PALETTE:
            if not any(close(s, colour, 6) for s in samples):
                nearest = min(samples, key=lambda s: max(abs(a - b) for a, b in zip(s, colour)))
                fail("%s never showed %s; the nearest it showed is %s" % (name, colour, nearest))
    print("Chromium showed", sorted(set(map(tuple, shown["samples"]))))
    print("every colour shown within 6 per channel by Chromium (%d samples) and aiortc (%d colours)"
          % (len(shown["samples"]), len(got["colours"])))


def slice_loss(env):
    check_playwright()
    env.start_desktop("1280x720x24")
    env.start_host(host_binary, TRACE)
    page = env.serve_player_page(webroot)
    # The station's RTP and RTCP (first payload byte 128..191) lost on the viewer's input.
    nft = env.in_viewer("nft")
    for rule in (["add", "table", "inet", "impair"],
                 ["add", "chain", "inet", "impair", "in", "{ type filter hook input priority 0; }"],
                 ["add", "rule", "inet", "impair", "in", "ip", "saddr", env.station_ip, "meta", "l4proto", "udp", "@th,64,2", "2",
                  "numgen", "random", "mod", "100", "<", "10", "drop"]):
        subprocess.run(nft + rule, check=True)
    stats = result("Chromium", chromium(env, page, 20))
    resent = env.count_output("sendlostsn=")
    print("under 10 %% loss: %d NACKs, %d packets resent, %d PLIs, %d freezes, %d frames decoded"
          % (stats.get("nacks", 0), resent, stats.get("plis", 0), stats.get("freezes", 0), stats["video_frames"]))
    if not stats["playing"] or stats["video_frames"] < 10:
        show_log(env)
        fail("the page decoded %d frames" % stats["video_frames"])
    if stats.get("nacks", 0) == 0 or resent == 0:
        fail("no loss was repaired: %d NACKs, %d packets resent" % (stats.get("nacks", 0), resent))
    if not close(stats["patch_rgb"], PAINT) and not close(stats["patch_rgb"], (PAINT[0] - 8, PAINT[1] + 8, PAINT[2] + 8)):
        fail("the page shows %s, the desktop is %s" % (stats["patch_rgb"], PAINT))


def palette_720(env):
    palette(env, "1280x720")


def palette_1080(env):
    palette(env, "1920x1080")


SCENARIOS = {f.__name__: f for f in (three_viewers, sendrecv, vanish, broken_sdp, refusals, still_desktop,
                                     connect_out, slice_loss, palette_720, palette_1080)}

if __name__ == "__main__":
    scenario, host_binary, webroot, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    with StationEnv(work) as env:
        SCENARIOS[scenario](env)
        code = env.stop_host()
    if code != 0:
        fail("the engine host ended with %d" % code)
    print("PASS")
