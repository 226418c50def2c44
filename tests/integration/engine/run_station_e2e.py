"""The main road end to end: the engine host streams an Xvfb desktop painted one colour and a
tone played into a PulseAudio null sink; in another network namespace headless Chromium plays
the live-view player page and aiortc watches as a second, independent viewer.

  run_station_e2e.py ENGINE_HOST WEBROOT WORK_DIR
"""
import json
import os
import sys

from lumacast_test import PAINT, StationEnv, check_playwright, close, fail

HERE = os.path.dirname(os.path.abspath(__file__))

host_binary, webroot, work = sys.argv[1:4]
VIEW_SECONDS = 20


def last_json(text):
    return json.loads(text.strip().splitlines()[-1])


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work) as env:
        check_playwright()
        env.start_desktop()
        env.start_sound()
        env.start_host(host_binary)
        page = env.serve_player_page(webroot)
        chromium = env.start_viewer(["node", os.path.join(HERE, "chromium_player.js"), page, str(VIEW_SECONDS)])
        aiortc = env.start_viewer(["/usr/bin/python3", os.path.join(HERE, "aiortc_station_viewer.py"),
                                   env.signalling, "8"])
        c_out, _ = chromium.communicate(timeout=120)
        a_out, _ = aiortc.communicate(timeout=120)
        code = env.stop_host()
        print("station log (tail):\n" + "\n".join(env.host_output().splitlines()[-15:]))
        print("chromium: " + c_out.strip())
        print("aiortc: " + a_out.strip(), flush=True)
    if code != 0:
        fail("the engine host ended with %d" % code)

    c, a = last_json(c_out), last_json(a_out)
    if "error" in c:
        fail("Chromium: " + c["error"])
    if not c["playing"]:
        fail("the player never played")
    if c["video_frames"] < 5 or (c["width"], c["height"]) != (640, 480):
        fail("Chromium decoded %d frames of %dx%d" % (c["video_frames"], c["width"], c["height"]))
    if not close(c["patch_rgb"], PAINT):
        fail("Chromium's picture shows %s, the desktop is %s" % (c["patch_rgb"], PAINT))
    if c["audio_packets"] < 50 or c["audio_peak"] < 0.05:
        fail("Chromium got %d audio packets, peak level %s" % (c["audio_packets"], c["audio_peak"]))
    if "error" in a:
        fail("aiortc: " + a["error"])
    if a["video_frames"] < 3 or a["sizes"] != [[640, 480]]:
        fail("aiortc decoded %d frames of sizes %s" % (a["video_frames"], a["sizes"]))
    if not a["centre_rgb"] or not close(a["centre_rgb"], PAINT):
        fail("aiortc's picture shows %s, the desktop is %s" % (a["centre_rgb"], PAINT))
    if a["audio_frames"] < 50 or a["audio_peak"] < 1000:
        fail("aiortc got %d audio frames, peak %d" % (a["audio_frames"], a["audio_peak"]))
    print("PASS")


main()
