"""The GStreamer pipeline the glass-to-glass bench compares the station with: the X desktop of
$DISPLAY and the PulseAudio sink "cast" sent over WebRTC by webrtcbin, one encoder for all viewers.

  ximagesrc use-damage=false ! video/x-raw,framerate=F/1 ! videoconvert ! video/x-raw,format=I420
    ! x264enc tune=zerolatency speed-preset=faster ! video/x-h264,profile=constrained-baseline
    ! h264parse config-interval=-1 ! tee   (per viewer: queue ! rtph264pay ! webrtcbin)
  pulsesrc device=cast.monitor ! audioconvert ! audioresample ! opusenc ! tee
                                          (per viewer: queue ! rtpopuspay ! the same webrtcbin)

Signalling as the station's: an HTTP POST of the browser's offer as plain text to
http://ADDRESS:PORT/ is answered with {"code": 0, "sdp": ANSWER}, the answer carrying webrtcbin's
host candidates (gathered to the end before answering; no STUN server). bench_load_viewer's
form (POST /rtc/v1/, the offer and a closing brace) is answered too, with webrtcbin as the DTLS
server, since that viewer is always the client, and as the controlled ICE agent, since that viewer
nominates; the answer it gets has only UDP candidates (for_load_viewer).
The payload types come from the offer (H.264 with packetization-mode=1, constrained baseline
preferred; Opus). webrtcbin's promises are waited for on the serving thread and no GObject signal
is connected: callbacks from webrtcbin's own threads crash PyGObject here. Each viewer's branch
plays before it is linked to the tees. Prints "LISTENING" when the pipeline plays, and one line per
viewer. Runs until SIGTERM.

  gst_webrtc_peer.py ADDRESS PORT [--fps F] [--no-audio]

Debian packages: see bench/station/deps.txt (python3-gst-1.0, gir1.2-gst-plugins-bad-1.0,
gstreamer1.0-nice, gstreamer1.0-plugins-good/-ugly/-bad, gstreamer1.0-pulseaudio).
Run it with /usr/bin/python3 (Debian's interpreter, which has those modules).
"""
import argparse
import json
import signal
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstWebRTC", "1.0")
from gi.repository import Gst, GstSdp, GstWebRTC  # noqa: E402

VIDEO = ("ximagesrc use-damage=false ! video/x-raw,framerate={fps}/1 ! videoconvert ! video/x-raw,format=I420 ! "
         "x264enc tune=zerolatency speed-preset=faster ! video/x-h264,profile=constrained-baseline ! "
         "h264parse config-interval=-1 ! tee name=vt allow-not-linked=true")
AUDIO = ("pulsesrc device=cast.monitor ! audioconvert ! audioresample ! opusenc ! "
         "tee name=at allow-not-linked=true")


def log(text):
    print(text, flush=True)


def payload_type(sdp, kind, encoding, prefer=()):
    """The first payload type of the offer's `kind` m= line whose rtpmap names `encoding` (and whose
    fmtp holds every piece of `prefer`, when one does); None when there is none."""
    fallback = None
    for i in range(sdp.medias_len()):
        media = sdp.get_media(i)
        if media.get_media() != kind:
            continue
        rtpmap, fmtp = {}, {}
        for j in range(media.attributes_len()):
            a = media.get_attribute(j)
            if a.key in ("rtpmap", "fmtp") and a.value:
                pt, _, rest = a.value.partition(" ")
                (rtpmap if a.key == "rtpmap" else fmtp)[pt] = rest
        for k in range(media.formats_len()):
            pt = media.get_format(k)
            if not rtpmap.get(pt, "").upper().startswith(encoding + "/"):
                continue
            params = fmtp.get(pt, "")
            if all(p in params for p in prefer):
                return int(pt)
            if fallback is None and (encoding != "H264" or "packetization-mode=1" in params):
                fallback = int(pt)
        break  # the first m= line of the kind only (BUNDLE: the one the browser reads)
    return fallback


def for_load_viewer(answer):
    """The answer as bench_load_viewer can take it: that viewer sends its checks to the answer's
    last IPv4 candidate, so only UDP ones stay."""
    return "".join(line for line in answer.splitlines(True)
                   if not (line.startswith("a=candidate:") and line.split()[2].upper() != "UDP"))


def wait_promise(promise, what):
    if promise.wait() != Gst.PromiseResult.REPLIED:
        raise RuntimeError("%s: no reply" % what)
    return promise.get_reply()


class Peer:
    def __init__(self, fps, audio):
        self.pipeline = Gst.parse_launch(VIDEO.format(fps=fps) + (" " + AUDIO if audio else ""))
        self.audio = audio
        self.viewers = 0

    def start(self):
        # webrtcbin's DTLS elements share one certificate, made with the first of them; made now,
        # not while the first viewer waits for its answer (the load viewer waits 800 ms).
        self.dtls = Gst.ElementFactory.make("dtlsdec")
        if self.pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
            raise RuntimeError("the pipeline does not play")
        self.pipeline.get_state(10 * Gst.SECOND)

    def check_bus(self):
        bus = self.pipeline.get_bus()
        while True:
            msg = bus.pop_filtered(Gst.MessageType.ERROR | Gst.MessageType.WARNING)
            if not msg:
                return
            err, debug = msg.parse_error() if msg.type == Gst.MessageType.ERROR else msg.parse_warning()
            log("%s from %s: %s (%s)" % (msg.type.first_value_nick, msg.src.get_name(), err.message, debug))

    def answer(self, offer_text, load_viewer=False):
        if load_viewer:
            # The load viewer calls itself ICE lite yet checks as the controlling agent
            # (ICE-CONTROLLING and USE-CANDIDATE in every check). webrtcbin takes the controlling
            # role against a lite peer, and libnice settles the conflict by the tie-breakers,
            # refusing the viewer's checks with 487 about half the time: that viewer never starts
            # DTLS. Taken for a full agent, it leaves webrtcbin the controlled role it expects.
            offer_text = "".join(line for line in offer_text.splitlines(True) if line.strip() != "a=ice-lite")
        ok, offer = GstSdp.SDPMessage.new_from_text(offer_text)
        if ok != GstSdp.SDPResult.OK:
            raise RuntimeError("unreadable offer")
        vpt = payload_type(offer, "video", "H264", ("packetization-mode=1", "profile-level-id=42e01f"))
        apt = payload_type(offer, "audio", "OPUS") if self.audio else None
        if vpt is None:
            raise RuntimeError("the offer has no H.264 with packetization-mode=1")
        n = self.viewers
        self.viewers += 1
        description = ("webrtcbin name=w bundle-policy=max-bundle "
                       "queue name=vq leaky=downstream max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 "
                       "! rtph264pay config-interval=-1 pt=%d ! w." % vpt)
        if apt is not None:
            description += (" queue name=aq leaky=downstream max-size-buffers=0 max-size-bytes=0 "
                            "max-size-time=2000000000 ! rtpopuspay pt=%d ! w." % apt)
        branch = Gst.parse_bin_from_description(description, False)
        branch.set_name("viewer%d" % n)
        webrtc = branch.get_by_name("w")
        for queue_name in ("vq", "aq"):
            queue = branch.get_by_name(queue_name)
            if queue is None:
                continue
            branch.add_pad(Gst.GhostPad.new("in_" + queue_name, queue.get_static_pad("sink")))
        self.pipeline.add(branch)
        # Playing before it is linked: a tee that pushes into a pad still flushing returns
        # FLUSHING to its source, whose task then pauses for good (every viewer's picture stops).
        branch.sync_state_with_parent()
        for queue_name, tee_name in (("vq", "vt"), ("aq", "at")):
            pad = branch.get_static_pad("in_" + queue_name)
            if pad is None:
                continue
            tee_pad = self.pipeline.get_by_name(tee_name).request_pad_simple("src_%u")
            if tee_pad.link(pad) != Gst.PadLinkReturn.OK:
                raise RuntimeError("cannot link %s" % tee_name)
        # Codec preferences without profile-level-id: pinning the offer's level (3.1 for 42e01f)
        # would make x264enc refuse 1080p. The answer takes the offer's fmtp for the payload type.
        for pad in webrtc.sinkpads:
            trans = pad.get_property("transceiver")
            if pad.get_peer().get_parent_element().get_factory().get_name() == "rtph264pay":
                prefs = "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=%d" % vpt
            else:
                prefs = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=%d" % apt
            trans.set_property("direction", GstWebRTC.WebRTCRTPTransceiverDirection.SENDONLY)
            trans.set_property("codec-preferences", Gst.Caps.from_string(prefs))

        promise = Gst.Promise.new()
        webrtc.emit("set-remote-description",
                    GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.OFFER, offer), promise)
        wait_promise(promise, "set-remote-description")
        promise = Gst.Promise.new()
        webrtc.emit("create-answer", None, promise)
        reply = wait_promise(promise, "create-answer")
        answer = reply.get_value("answer") if reply and reply.has_field("answer") else None
        if answer is None:
            raise RuntimeError("create-answer: %s" % (reply.to_string() if reply else "nothing"))
        if load_viewer:
            # The load viewer is always the DTLS client; webrtcbin takes its role from its answer.
            ok, munged = GstSdp.SDPMessage.new_from_text(answer.sdp.as_text().replace("a=setup:active",
                                                                                      "a=setup:passive"))
            answer = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.ANSWER, munged)
        promise = Gst.Promise.new()
        webrtc.emit("set-local-description", answer, promise)
        wait_promise(promise, "set-local-description")
        deadline = time.monotonic() + 5
        while (webrtc.get_property("ice-gathering-state") != GstWebRTC.WebRTCICEGatheringState.COMPLETE
               and time.monotonic() < deadline):
            time.sleep(0.01)
        text = webrtc.get_property("local-description").sdp.as_text()
        if "a=candidate" not in text:
            raise RuntimeError("webrtcbin gathered no candidate")
        # A new viewer needs a key frame now, not at the end of x264enc's GOP.
        vt = self.pipeline.get_by_name("vt")
        vt.get_static_pad("sink").get_peer().send_event(Gst.Event.new_custom(
            Gst.EventType.CUSTOM_UPSTREAM, Gst.Structure.new_from_string(
                "GstForceKeyUnit, all-headers=(boolean)true")))
        log("viewer %d: video pt %d, audio pt %s" % (n, vpt, apt))
        return for_load_viewer(text) if load_viewer else text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--no-audio", action="store_true")
    args = parser.parse_args()
    Gst.init(None)
    peer = Peer(args.fps, not args.no_audio)
    peer.start()

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
            # bench_load_viewer's form: POST /rtc/v1/, the offer and a closing brace.
            load_viewer = self.path != "/"
            if load_viewer and body.rstrip().endswith("}"):
                body = body.rstrip()[:-1]
            try:
                reply = {"code": 0, "sdp": peer.answer(body, load_viewer=load_viewer)}
            except Exception as error:  # noqa: BLE001 -- any failure is the viewer's refusal
                log("offer refused: %s" % error)
                reply = {"code": 400, "sdp": ""}
            data = json.dumps(reply).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *a):
            pass

    server = HTTPServer((args.address, args.port), Handler)
    server.timeout = 0.2
    stopping = []
    signal.signal(signal.SIGTERM, lambda *a: stopping.append(1))
    log("LISTENING")
    while not stopping:
        server.handle_request()
        peer.check_bus()
    peer.pipeline.set_state(Gst.State.NULL)


main()
