"""Viewers on weak links: `lumacast --headless` shares a busy 1280x720 desktop (moving bars and
blocks all over it, a still window of 12 px text and a still patch of the desktop's colour) to
viewers that join at once, each in a namespace of its own with its own link to the station's:
a phone-shaped Chromium on a clean link, one on 2 Mbit/s and one on 0.6 Mbit/s (tbf on the
station's side), and an aiortc viewer on 2 Mbit/s (receiver reports only, no transport-wide
feedback).

What must hold for each of them over the observation window, the weak ones included: the picture
keeps moving, at least MIN_FPS frames decoded a second in every SUB_WINDOW-second part of the
window (a picture that stalls for seconds on end is a frozen screen to its viewer, even if it
starts again), and the picture shows the desktop (the still patch has the desktop's colour).
Figures (frames per part, bitrate, freezes, losses) are printed, never judged.

  test_station_weak_link.py LUMACAST WEBROOT WORK_DIR
"""
import json
import os
import re
import subprocess
import sys
import time

from lumacast_test import (PAINT, Phone, StationEnv, StationProgram, close, counter_over_time, expect, fail, finish,
                           require, value_at)

binary, webroot, work = sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
COMMON = os.path.join(os.path.dirname(HERE), "common")

SCREEN = (1280, 720)
TEXT_WINDOW = (48, 48, 560, 190)  # x, y, width, height: 12 px text, still
PATCH_WINDOW = (48, 500, 260, 160)  # the desktop's colour, still
# The middle of the patch as fractions of the picture, where the colour is checked.
PATCH_REGION = ((PATCH_WINDOW[0] + 80) / SCREEN[0], (PATCH_WINDOW[1] + 50) / SCREEN[1], 100 / SCREEN[0],
                60 / SCREEN[1])
PLAY_WAIT = 30  # seconds for every page to play
WARM_UP = 5  # seconds after every page plays before the window opens
WINDOW = 30
SUB_WINDOW = 5
MIN_FPS = 2.0
TEXT = "\n".join([
    "Quarterly figures, draft 3: revenue 1,284,650.17; costs 977,302.48; margin 23.9 %.",
    "The meeting moves to Thursday 14:30 in room B-217; bring the signed forms (A4, two copies).",
    "Invoice 2026-0418 is overdue by 12 days: please settle 3,450.00 before the 30th.",
    "$ grep -rn 'keyint' src/ | sort -k2 -t: | head -n 20 > /tmp/out.txt",
    "Passwords must have 12 characters or more, one digit (0-9) and one sign: !@#%&*?",
    "Mon Tue Wed Thu Fri Sat Sun  1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21",
    "The quick brown fox jumps over the lazy dog. PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS.",
    "Il y a 42 ans, l'ete etait chaud; ce soir la pluie tombe sur les toits gris de la ville.",
    "iIlL1| oO0 rnm vvw cl d ,.;: ()[]{} <> /\\ -_=+ ~` ^ 'a' \"b\"",
    "Total: 17 items, 3 pending, 1 failed; next run 02:15 UTC (in 6 h 41 min).",
    "End of page 1 of 4",
])


def per_part(series, start):
    """Frames decoded in each SUB_WINDOW-second part of the window that opens at start."""
    return [value_at(series, start + (i + 1) * SUB_WINDOW) - value_at(series, start + i * SUB_WINDOW)
            for i in range(WINDOW // SUB_WINDOW)]


def link_figures(samples, start):
    """The window's received video: kbit/s, freezes and frozen seconds (Chromium's count), lost
    packets, key frames, connections and picture sizes seen."""
    def over(key):
        series = counter_over_time(samples, key)
        return value_at(series, start + WINDOW) - value_at(series, start)

    inside = [s for s in samples if start <= s["t"] / 1000.0 <= start + WINDOW]
    return {"kbit_s": round(over("bytesReceived") * 8 / 1000 / WINDOW), "freezes": over("freezeCount"),
            "frozen_s": round(over("totalFreezesDuration"), 1), "lost": over("packetsLost"),
            "key_frames": over("keyFramesDecoded"), "connections": len({s["pc"] for s in inside if s["pc"]}),
            "sizes": sorted({"%sx%s" % (s["frameWidth"], s["frameHeight"]) for s in inside if s.get("frameWidth")})}


def signalling_address(station, env, url):
    """The signalling address the live-view page gives its player (its txt_url input)."""
    page = os.path.join(env.run_dir, "live.html")
    require(station.fetch_from_viewer(url, page) == 0, "the live-view page is served")
    with open(page, errors="replace") as f:
        match = re.search(r'id="txt_url"[^>]*value="([^"]+)"', f.read())
    require(match is not None, "the live-view page names its signalling address")
    return match.group(1)


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="k") as env:
        display = env.start_desktop(geometry="%dx%dx24" % SCREEN, moving=False)
        env.start(env.in_station("/usr/bin/python3", os.path.join(COMMON, "busy_desktop.py")),
                  env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.show_window(*TEXT_WINDOW, TEXT)
        env.show_window(*PATCH_WINDOW, " ", bg="#%02x%02x%02x" % PAINT)
        env.start_sound()
        station = StationProgram(env, binary, webroot)
        station.start()
        kind, url = station.wait_for_result(40)
        if kind != "url":
            fail("the station did not start: status %s\n%s" % (url, station.output()[-3000:]))
        address = signalling_address(station, env, url)

        links = [("clean", None), ("2 Mbit/s", env.add_link("l2", 2)), ("0.6 Mbit/s", env.add_link("l6", 0.6))]
        aiortc_link = env.add_link("la", 2)
        phones = [(name, Phone(env, link)) for name, link in links]
        for name, phone in phones:
            phone.send("open " + url)
        for name, phone in phones:
            # On a link the stream floods, the page's last pieces may never come (its load event
            # never fires); its player runs all the same, so the rest is still watched.
            opened = phone.answer("open", check=False)
            expect(opened.get("status") == 200, "%s: the live-view page loads" % name, opened.get("error"))
            phone.ask("tap btn_play")
        for name, phone in phones:
            phone.ask("record 1000")
        with open(os.path.join(env.run_dir, "aiortc.log"), "w") as decoder_log:  # PyAV's complaints
            aiortc = env.start(aiortc_link.in_viewer(
                "/usr/bin/python3", os.path.join(HERE, "aiortc_link_viewer.py"), address, "120",
                "--region", ",".join("%.4f" % v for v in PATCH_REGION)),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=decoder_log, text=True)
        deadline = time.monotonic() + PLAY_WAIT  # the pages start together, so they share the wait
        for name, phone in phones:
            waited = phone.ask("wait playing %d" % max(1, deadline - time.monotonic()))
            expect(waited["ok"], "%s: the page plays" % name, waited)

        time.sleep(WARM_UP)
        start = time.time()
        time.sleep(WINDOW + 1.5)  # the last sample after the window's end

        for name, phone in phones:
            samples = phone.ask("samples")["samples"]
            parts = per_part(counter_over_time(samples, "framesDecoded"), start)
            print("   %-10s frames decoded per %d s: %s  %s" % (name, SUB_WINDOW, parts,
                                                                json.dumps(link_figures(samples, start))), flush=True)
            expect(min(parts) >= MIN_FPS * SUB_WINDOW,
                   "%s: the picture keeps moving (>= %g frames/s in every %d s of %d s)"
                   % (name, MIN_FPS, SUB_WINDOW, WINDOW), parts)
            rgb = phone.ask("region %s" % " ".join("%.4f" % v for v in PATCH_REGION))["rgb"]
            expect(rgb is not None and close(rgb, PAINT), "%s: the picture shows the desktop" % name,
                   "the still patch shows %s, the desktop has %s" % (rgb, PAINT))

        try:
            out, _ = aiortc.communicate(timeout=30)  # the end of its input ends it
        except subprocess.TimeoutExpired:
            fail("the aiortc viewer did not end")
        result = json.loads(out.strip().splitlines()[-1]) if out.strip() else {"error": "no output"}
        if "error" in result:
            expect(False, "aiortc on 2 Mbit/s: the viewer ran", result["error"])
        else:
            parts = per_part(result["frames"], start)
            print("   aiortc 2 Mbit/s: frames decoded per %d s: %s, last picture %s" % (SUB_WINDOW, parts,
                                                                                     result["size"]), flush=True)
            expect(min(parts) >= MIN_FPS * SUB_WINDOW,
                   "aiortc on 2 Mbit/s: decodable frames keep coming (>= %g frames/s in every %d s of %d s)"
                   % (MIN_FPS, SUB_WINDOW, WINDOW), parts)
            expect(result["rgb"] is not None and close(result["rgb"], PAINT),
                   "aiortc on 2 Mbit/s: the picture shows the desktop", result["rgb"])
        for name, phone in phones:
            phone.ask("quit")
        expect(station.stop() == 0, "the station stops cleanly")
    finish()


main()
