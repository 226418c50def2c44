"""aiortc as an independent viewer of a running station: offers recvonly audio and video plus a
data channel (with --send: sendrecv, sending aiortc's own test picture and silence as H.264 and
Opus), POSTs the offer to the signalling server, decodes for a while and prints one JSON line:
decoded frame counts, sizes, the mean colour of the last picture's centre (and in "colours" each
centre colour that differed from the one before: every picture's with --colours, else every fifth's),
audio level. With
--hold it never closes: it prints {"event": "first_frame"} once a picture arrived and then waits
to be killed.

  aiortc_station_viewer.py SIGNALLING_ADDRESS SECONDS [--send] [--hold] [--colours]
"""
import asyncio
import json
import sys
import urllib.request

import numpy
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack, MediaStreamError, VideoStreamTrack


def centre_colour(frame):
    rgb = frame.to_ndarray(format="rgb24")
    h, w = rgb.shape[0], rgb.shape[1]
    return [int(c) for c in rgb[h // 3:2 * h // 3, w // 3:2 * w // 3].reshape(-1, 3).mean(axis=0)]


async def main(address, seconds, send, hold, colours):
    pc = RTCPeerConnection()
    if send:
        pc.addTransceiver(AudioStreamTrack(), direction="sendrecv")
        pc.addTransceiver(VideoStreamTrack(), direction="sendrecv")
    else:
        pc.addTransceiver("audio", direction="recvonly")
        pc.addTransceiver("video", direction="recvonly")
    pc.createDataChannel("rill")
    stats = {"video_frames": 0, "sizes": [], "centre_rgb": None, "colours": [], "audio_frames": 0, "audio_peak": 0}
    first_frame = asyncio.Event()

    async def consume(track):
        try:
            while True:
                frame = await track.recv()
                if track.kind == "video":
                    stats["video_frames"] += 1
                    size = [frame.width, frame.height]
                    if size not in stats["sizes"]:
                        stats["sizes"].append(size)
                    if stats["video_frames"] % 5 == 1 or colours:
                        stats["centre_rgb"] = centre_colour(frame)
                        if not stats["colours"] or stats["colours"][-1] != stats["centre_rgb"]:
                            stats["colours"].append(stats["centre_rgb"])
                    first_frame.set()
                else:
                    stats["audio_frames"] += 1
                    samples = frame.to_ndarray()
                    stats["audio_peak"] = max(stats["audio_peak"], int(numpy.abs(samples).max()))
        except MediaStreamError:
            pass

    tasks = []

    @pc.on("track")
    def on_track(track):
        tasks.append(asyncio.ensure_future(consume(track)))

    await pc.setLocalDescription(await pc.createOffer())
    request = urllib.request.Request("http://%s/" % address, data=pc.localDescription.sdp.encode(),
                                     headers={"Content-Type": "text/plain"}, method="POST")
    loop = asyncio.get_running_loop()
    reply = await loop.run_in_executor(None, lambda: urllib.request.urlopen(request, timeout=10).read())
    answer = json.loads(reply)
    stats["answer_id"] = answer.get("id")
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type="answer"))
    if hold:
        await first_frame.wait()
        print(json.dumps({"event": "first_frame"}), flush=True)
        await asyncio.sleep(3600)
    await asyncio.sleep(seconds)
    stats["connection_state"] = pc.connectionState
    await pc.close()
    for t in tasks:
        t.cancel()
    print(json.dumps(stats), flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1], float(sys.argv[2]), "--send" in sys.argv[3:], "--hold" in sys.argv[3:],
                         "--colours" in sys.argv[3:]))
    except Exception as error:  # one JSON line either way, for the driver
        print(json.dumps({"error": repr(error)}), flush=True)
        sys.exit(1)
