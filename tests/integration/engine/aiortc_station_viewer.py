"""aiortc as an independent viewer of a running station: offers recvonly audio and video plus a
data channel, POSTs the offer to the signalling server, decodes for a while and prints one JSON
line: decoded frame counts, sizes, the mean colour of the last picture's centre, audio level.

  aiortc_station_viewer.py SIGNALLING_ADDRESS SECONDS
"""
import asyncio
import json
import sys
import urllib.request

import numpy
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import MediaStreamError


async def main(address, seconds):
    pc = RTCPeerConnection()
    pc.addTransceiver("audio", direction="recvonly")
    pc.addTransceiver("video", direction="recvonly")
    pc.createDataChannel("rill")
    stats = {"video_frames": 0, "sizes": [], "centre_rgb": None, "audio_frames": 0, "audio_peak": 0}

    async def consume(track):
        try:
            while True:
                frame = await track.recv()
                if track.kind == "video":
                    stats["video_frames"] += 1
                    size = [frame.width, frame.height]
                    if size not in stats["sizes"]:
                        stats["sizes"].append(size)
                    if stats["video_frames"] % 5 == 1:
                        rgb = frame.to_ndarray(format="rgb24")
                        h, w = rgb.shape[0], rgb.shape[1]
                        centre = rgb[h // 3:2 * h // 3, w // 3:2 * w // 3].reshape(-1, 3).mean(axis=0)
                        stats["centre_rgb"] = [int(c) for c in centre]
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
    await asyncio.sleep(seconds)
    stats["connection_state"] = pc.connectionState
    await pc.close()
    for t in tasks:
        t.cancel()
    print(json.dumps(stats), flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1], float(sys.argv[2])))
    except Exception as error:  # one JSON line either way, for the driver
        print(json.dumps({"error": repr(error)}), flush=True)
        sys.exit(1)
