"""The main road as a phone walks it: `lumacast --headless` shares an Xvfb desktop painted one
colour and a tone; in the other namespace a scanner reads the live-view URL from the QR image the
renderer serves, and a phone-shaped Chromium opens it, taps "btn_play", sees the colour and hears
the tone on a page that fits the phone. The connection URL's QR code leads to the "/Remote" page.
Then the station stops and starts again while the phone watches: the page says so and plays again
by itself, without a reload.

  test_station_main_road.py LUMACAST WEBROOT WORK_DIR
"""
import json
import os
import sys

from lumacast_test import PAINT, Phone, StationEnv, StationProgram, close, fail, zbar

binary, webroot, work = sys.argv[1:4]


def check_playing(phone, what):
    p = phone.ask("probe")
    print("   %s: %s" % (what, json.dumps(p)), flush=True)
    if not p.get("patch_rgb") or not close(p["patch_rgb"], PAINT):
        fail("%s: the phone shows %s, the desktop is %s" % (what, p.get("patch_rgb"), PAINT))
    return p


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="m") as env:
        env.start_desktop(geometry="1280x720x24")
        env.start_sound()
        station = StationProgram(env, binary, webroot)
        station.start()
        kind, printed = station.wait_for_result(40)
        if kind != "url":
            fail("the station did not start: status %s\n%s" % (printed, station.output()[-3000:]))

        # The phone's camera: the live-view QR code as the renderer's web server serves it.
        base = printed.rsplit("/", 1)[0]
        qr = os.path.join(env.run_dir, "webrtcqrcode.png")
        if station.fetch_from_viewer(base + "/webrtcqrcode.png", qr) != 0:
            fail("the live-view QR code is not served")
        url = zbar(qr)
        if url != printed:
            fail("the QR code reads %r, the program printed %r" % (url, printed))

        phone = Phone(env)
        if phone.ask("open " + url)["status"] != 200:
            fail("the live-view page does not load")
        phone.ask("tap btn_play")
        waited = phone.ask("wait playing 20")
        if not waited["ok"]:
            fail("the page did not play after the tap: %s" % waited)
        heard, after = phone.hear_tone(10)
        if after is None:
            fail("the phone hears no tone within 10 s of the picture (muted %s, peak %s); the station's log:\n%s"
                 % (heard["muted"], heard["audio_peak"], station.log_tail()))
        print("   the tone is heard within %.1f s of the picture" % after, flush=True)
        p = check_playing(phone, "after the tap")
        if p["scroll_width"] > p["viewport_width"]:
            fail("the page scrolls sideways on the phone: %d > %d" % (p["scroll_width"], p["viewport_width"]))
        if p["video_box"]["width"] < 0.9 * p["viewport_width"] or p["video_box"]["left"] < 0:
            fail("the video does not fill the phone's width: %s" % p["video_box"])
        small = [b for b in p["buttons"] if not b["visible"] or b["height"] < 44 or b["width"] < 88]
        if small:
            fail("buttons too small for a thumb: %s" % small)
        phone.ask("screenshot %s" % os.path.join(work, "phone-playing.png"))

        # The station restarts while the phone watches.
        mark = p["mark"]
        if station.stop() != 0:
            fail("the station did not stop cleanly")
        down = phone.ask("wait ended,unreachable 20")
        if not down["ok"]:
            fail("the page did not notice the station going away: %s" % down)
        phone.ask("screenshot %s" % os.path.join(work, "phone-reconnecting.png"))
        station.start()
        if station.wait_for_result(40)[0] != "url":
            fail("the station did not start again")
        back = phone.ask("wait playing 30")
        if not back["ok"]:
            fail("the page did not play again by itself: %s" % back)
        p = check_playing(phone, "after the restart")
        if p["mark"] != mark:
            fail("the page was reloaded")

        # The connection URL's QR code leads to the "/Remote" page with the renderer's token.
        connection_qr = os.path.join(env.run_dir, "qrcode.png")
        if station.fetch_from_viewer(base + "/qrcode.png", connection_qr) != 0:
            fail("the connection QR code is not served")
        connection = zbar(connection_qr)
        token = connection.split("token=")[1].split("&")[0]
        if phone.ask("open " + connection)["status"] != 200:
            fail("the /Remote page of %r does not load" % connection)
        shown = phone.ask("text #token")["text"]
        if shown != token:
            fail("the /Remote page shows token %r, the URL carries %r" % (shown, token))
        phone.ask("quit")
        if station.stop() != 0:
            fail("the station did not stop cleanly")
    print("PASS")


main()
