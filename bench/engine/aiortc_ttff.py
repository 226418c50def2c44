"""Time to first frame with aiortc: RUNS times one after another, a recv-only viewer offers, POSTs
the offer to the signalling server, applies the answer and waits for its first decoded video
frame; the time from the POST to that frame is measured, and the time from the POST to the answer
(the station's share before any packet). Prints one JSON line with the times in milliseconds (null
for a run that saw no frame within 10 s).

  aiortc_ttff.py SIGNALLING_ADDRESS RUNS
"""
import asyncio
import json
import sys
import time
import urllib.request

from aiortc import RTCPeerConnection, RTCSessionDescription


async def one_run(address):
    pc = RTCPeerConnection()
    pc.addTransceiver("audio", direction="recvonly")
    pc.addTransceiver("video", direction="recvonly")
    pc.createDataChannel("rill")
    first_frame = asyncio.get_running_loop().create_future()

    async def consume(track):
        try:
            await track.recv()  # returns once the frame is decoded
            if not first_frame.done():
                first_frame.set_result(time.monotonic())
        except Exception:
            pass

    @pc.on("track")
    def on_track(track):
        if track.kind == "video":
            asyncio.ensure_future(consume(track))

    await pc.setLocalDescription(await pc.createOffer())
    request = urllib.request.Request("http://%s/" % address, data=pc.localDescription.sdp.encode(),
                                     headers={"Content-Type": "text/plain"}, method="POST")
    loop = asyncio.get_running_loop()
    posted = time.monotonic()
    reply = await loop.run_in_executor(None, lambda: urllib.request.urlopen(request, timeout=10).read())
    answered = (time.monotonic() - posted) * 1000.0
    answer = json.loads(reply)
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type="answer"))
    try:
        shown = await asyncio.wait_for(first_frame, 10)
        result = (shown - posted) * 1000.0
    except asyncio.TimeoutError:
        result = None
    await pc.close()
    return result, answered


async def main(address, runs):
    times, answers = [], []
    for _ in range(runs):
        shown, answered = await one_run(address)
        times.append(shown)
        answers.append(answered)
        await asyncio.sleep(0.5)
    print(json.dumps({"ttff_ms": times, "answer_ms": answers}), flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1], int(sys.argv[2])))
    except Exception as error:
        print(json.dumps({"error": repr(error)}), flush=True)
        sys.exit(1)
