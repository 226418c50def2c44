"""A receive-only aiortc viewer of the station, for SECONDS at most or until its standard input
ends: offers audio and video, POSTs the offer to the signalling address, plays the answer, and
counts the video frames it decodes.
aiortc sends receiver reports, NACKs and PLIs but no transport-wide feedback, so a sender can
judge its link only from the reports.

Prints one JSON line at the end: "frames" [[wall-clock time, frames decoded so far], ...] once a
second from the first frame on, "first_frame" (wall-clock seconds, or null), "size" of the last
frame, and "rgb" the mean colour of a region (fractions of the picture, --region) of the last frame.

  aiortc_link_viewer.py SIGNALLING_ADDRESS SECONDS [--region FX,FY,FW,FH]
"""
import argparse
import asyncio
import json
import sys
import time
import urllib.request

from aiortc import RTCPeerConnection, RTCSessionDescription


async def watch(address, seconds, region):
    pc = RTCPeerConnection()
    pc.addTransceiver("audio", direction="recvonly")
    pc.addTransceiver("video", direction="recvonly")
    pc.createDataChannel("rill")
    state = {"decoded": 0, "first": None, "last": None}

    async def consume(track):
        while True:
            try:
                frame = await track.recv()  # returns decoded frames only
            except Exception:
                return
            state["decoded"] += 1
            state["last"] = frame
            if state["first"] is None:
                state["first"] = time.time()

    @pc.on("track")
    def on_track(track):
        if track.kind == "video":
            asyncio.ensure_future(consume(track))
        else:
            asyncio.ensure_future(drain(track))

    await pc.setLocalDescription(await pc.createOffer())
    request = urllib.request.Request("http://%s/" % address, data=pc.localDescription.sdp.encode(),
                                     headers={"Content-Type": "text/plain"}, method="POST")
    loop = asyncio.get_running_loop()
    reply = await loop.run_in_executor(None, lambda: urllib.request.urlopen(request, timeout=10).read())
    await pc.setRemoteDescription(RTCSessionDescription(sdp=json.loads(reply)["sdp"], type="answer"))

    counts = []
    ended = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.readline() or ended.set())
    end = time.time() + seconds
    while time.time() < end and not ended.is_set():
        try:
            await asyncio.wait_for(ended.wait(), 1.0)
        except asyncio.TimeoutError:
            pass
        if state["first"] is not None:
            counts.append([time.time(), state["decoded"]])
    loop.remove_reader(sys.stdin.fileno())
    result = {"frames": counts, "first_frame": state["first"], "size": None, "rgb": None}
    if state["last"] is not None:
        picture = state["last"].to_ndarray(format="rgb24")
        h, w = picture.shape[:2]
        result["size"] = [w, h]
        fx, fy, fw, fh = region
        patch = picture[int(fy * h):int((fy + fh) * h), int(fx * w):int((fx + fw) * w)]
        result["rgb"] = [round(float(c)) for c in patch.reshape(-1, 3).mean(axis=0)]
    await pc.close()
    return result


async def drain(track):
    while True:
        try:
            await track.recv()
        except Exception:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("seconds", type=float)
    parser.add_argument("--region", default="0.25,0.25,0.05,0.05")
    args = parser.parse_args()
    try:
        result = asyncio.run(watch(args.address, args.seconds, [float(v) for v in args.region.split(",")]))
    except Exception as error:
        result = {"error": repr(error)}
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
