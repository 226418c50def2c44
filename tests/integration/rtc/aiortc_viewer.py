"""aiortc viewer: offers recvonly audio and video plus a data channel (with --send: sendrecv, with
aiortc's own test audio and video tracks), waits for the answer file, decodes what arrives for a
while and prints one JSON line of counters."""
import asyncio
import json
import os
import sys

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack, MediaStreamError, VideoStreamTrack


async def main(offer_path, answer_path, seconds, send):
    pc = RTCPeerConnection()
    if send:
        pc.addTransceiver(AudioStreamTrack(), direction="sendrecv")
        pc.addTransceiver(VideoStreamTrack(), direction="sendrecv")
    else:
        pc.addTransceiver("audio", direction="recvonly")
        pc.addTransceiver("video", direction="recvonly")
    channel = pc.createDataChannel("control")
    stats = {"video_frames": 0, "sizes": [], "audio_frames": 0, "channel_open": False}

    @channel.on("open")
    def on_open():
        stats["channel_open"] = True

    async def consume(track):
        try:
            while True:
                frame = await track.recv()
                if track.kind == "video":
                    stats["video_frames"] += 1
                    size = [frame.width, frame.height]
                    if size not in stats["sizes"]:
                        stats["sizes"].append(size)
                else:
                    stats["audio_frames"] += 1
        except MediaStreamError:
            pass

    tasks = []

    @pc.on("track")
    def on_track(track):
        tasks.append(asyncio.ensure_future(consume(track)))

    await pc.setLocalDescription(await pc.createOffer())
    tmp = offer_path + ".tmp"
    with open(tmp, "w") as f:
        f.write(pc.localDescription.sdp)
    os.rename(tmp, offer_path)
    for _ in range(1000):
        if os.path.exists(answer_path):
            break
        await asyncio.sleep(0.01)
    with open(answer_path) as f:
        answer = f.read()
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))
    await asyncio.sleep(seconds)
    stats["ice_state"] = pc.iceConnectionState
    stats["connection_state"] = pc.connectionState
    await pc.close()
    for t in tasks:
        t.cancel()
    print(json.dumps(stats), flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], float(sys.argv[3]), "--send" in sys.argv[4:]))
