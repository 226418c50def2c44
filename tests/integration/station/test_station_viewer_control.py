"""What the person at the PC does about viewers, with real pages: the engine host (the station's
engine, commands on its standard input as the window would give them) shares a desktop painted one
colour and a tone to three Chromium viewers, each in a namespace of its own with its own page and
link. Pause: every page shows a black picture, hears nothing and says sharing is paused; resume:
the desktop and the tone again. End one viewer: its page says in words that it was ended and does
not come back by itself; the others play on. Then with approveViewers=1 and one subnet trusted:
the trusted viewer plays at once; an untrusted one waits with no picture and no sound, its page
saying so, until it is let in; another untrusted one is refused and its page says so.

  test_station_viewer_control.py ENGINE_HOST WEBROOT WORK_DIR
"""
import os
import shutil
import subprocess
import sys
import time

from lumacast_test import PAINT, Console, Phone, StationEnv, close, expect, fail, fill_run_dir, finish, require

host_binary, webroot, work = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
BLACK_MAX = 24  # per channel: a limited-range black decodes to about (0, 0, 0)
PAGE = ('<!DOCTYPE html><html><head><title>luma live</title><meta charset="utf-8">'
        '<link rel="stylesheet" href="/h5/srslive/app.min.css"></head><body><div class="main2-container container">'
        '<div class="url-container row"><input type="hidden" id="txt_url" disabled class="url-input" value="%s">'
        '<button id="btn_play">play</button><button id="btn_stop">stop</button></div><div class="video-continer">'
        '<video id="rtc_media_player" class="video-js vjs-fluid" height="80%%"></video></div></div>'
        '<script src="/h5/srslive/app.min.js"></script></body></html>')


class Viewer:
    """A phone-shaped Chromium in its own namespace, with the player page served there."""

    def __init__(self, env, name, inside, ip, station_ip, link=None):
        self.name, self.ip = name, ip
        page_dir = os.path.join(env.run_dir, "page-" + name)
        shutil.copytree(os.path.join(webroot, "h5"), os.path.join(page_dir, "h5"))
        with open(os.path.join(page_dir, "live.html"), "w") as f:
            f.write(PAGE % (station_ip + ":1988"))
        env.start(inside("/usr/bin/python3", "-m", "http.server", "8080", "--bind", ip, "--directory", page_dir),
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.origin = "http://%s:8080" % ip
        self.url = self.origin + "/live.html"
        self.phone = Phone(env, link)

    def open(self):
        for _ in range(20):  # the page server may still be starting
            if self.phone.ask("open %s domcontentloaded" % self.url, check=False).get("status") == 200:
                break
            time.sleep(0.25)
        else:
            fail("%s: the player page does not load" % self.name)
        self.phone.ask("tap btn_play")

    def wait(self, states, seconds=20):
        return self.phone.ask("wait %s %d" % (states, seconds))

    def probe(self):
        return self.phone.ask("probe")

    def frames(self):
        return self.phone.ask("stats").get("framesDecoded", 0)


class Host:
    """The engine host in the station's namespace, its standard input ours."""

    def __init__(self, env, origins, ini=""):
        run = fill_run_dir(os.path.join(env.run_dir, "host-%d" % time.monotonic_ns()),
                           config="[sys]\nlogLevel=2\n[rtc]\nallowedOrigins=%s\n" % ",".join(origins), ini=ini)
        self.console = Console(os.path.join(env.run_dir, "host-%d.log" % time.monotonic_ns()))
        penv = dict(os.environ, DISPLAY=env.display, XDG_RUNTIME_DIR=env.pulse_runtime)
        self.proc = env.start(env.in_station(host_binary), cwd=run, stdin=subprocess.PIPE, stdout=self.console.file,
                              stderr=subprocess.STDOUT, env=penv, text=True)
        if not env.wait_for_signalling():
            fail("the engine host does not listen on 1988:\n" + self.console.text()[-2000:])

    def say(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def saw(self, text, timeout=10):
        return self.console.wait_for_count(text, timeout)

    def stop(self):
        self.proc.terminate()
        code = self.proc.wait(timeout=20)
        self.console.close()
        return code


def showing(viewer, what):
    p = viewer.probe()
    print("   %s %s: rgb %s, sound peak %.3f, state %s" % (viewer.name, what, p["patch_rgb"], p["audio_peak"],
                                                        p["state"]), flush=True)
    return p


def is_black(rgb):
    return rgb is not None and max(rgb) <= BLACK_MAX


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="c") as env:
        env.start_desktop(geometry="1280x720x24")
        env.start_sound(seconds=240)
        l1, l2 = env.add_link("c1"), env.add_link("c2")
        viewers = [Viewer(env, "A", env.in_viewer, env.viewer_ip, env.station_ip),
                   Viewer(env, "B", l1.in_viewer, l1.viewer_ip, l1.station_ip, l1),
                   Viewer(env, "C", l2.in_viewer, l2.viewer_ip, l2.station_ip, l2)]
        a, b, c = viewers
        origins = [v.origin for v in viewers]

        host = Host(env, origins)
        for v in viewers:
            v.open()
        for v in viewers:
            require(v.wait("playing")["ok"], "%s plays" % v.name)
        require(host.saw("(3 watching)"), "the host counts three viewers")
        for v in viewers:
            p = showing(v, "playing")
            expect(p["patch_rgb"] is not None and close(p["patch_rgb"], PAINT) and p["audio_peak"] > 0.05,
                   "%s sees the desktop and hears the tone" % v.name, p)

        # Pause: a still black picture and silence for everyone, and the page says why.
        host.say("pause")
        for v in viewers:
            expect(v.wait("paused", 10)["ok"], "%s's page says sharing is paused" % v.name)
        time.sleep(2)
        for v in viewers:
            p = showing(v, "paused")
            expect(is_black(p["patch_rgb"]), "%s shows a black picture while paused" % v.name, p["patch_rgb"])
            expect(0 <= p["audio_peak"] < 0.01, "%s hears nothing while paused" % v.name, p["audio_peak"])
            expect("暂停" in p["status_text"], "%s: in words: %s" % (v.name, p["status_text"]))
        host.say("resume")
        for v in viewers:
            expect(v.wait("playing", 10)["ok"], "%s's page plays again" % v.name)
        for v in viewers:
            # Sound may come back a little after the picture on a busy machine; the limit is for
            # sound that does not come back.
            p, took = v.phone.hear_tone(10)
            print("   %s resumed: rgb %s, sound peak %.3f after %s s" % (v.name, p["patch_rgb"], p["audio_peak"],
                                                                     "%.1f" % took if took is not None else "-"))
            expect(took is not None and p["patch_rgb"] is not None and close(p["patch_rgb"], PAINT),
                   "%s sees the desktop and hears the tone again" % v.name, p)

        # End one viewer: its page says so and stays ended; the others play on.
        # Counted now: under load a page may have reconnected earlier, which is not what is tested here.
        joins = host.console.text().count("viewer %s joined" % b.ip)
        host.say("end " + b.ip)
        removed = b.wait("removed", 10)
        expect(removed["ok"], "B's page says it was ended", removed)
        text = b.probe()["status_text"]
        expect("结束" in text, "B: in words: %s" % text)
        expect(host.saw("viewer %s left (2 watching)" % b.ip), "the host says B left")
        before = {v.name: v.frames() for v in (a, c)}
        time.sleep(6)  # longer than the page's longest retry wait
        expect(b.probe()["state"] == "removed", "B does not come back by itself")
        expect(host.console.text().count("viewer %s joined" % b.ip) == joins, "B never joins again",
               [line for line in host.console.text().splitlines() if b.ip in line])
        for v in (a, c):
            p = showing(v, "after B's end")
            expect(v.frames() > before[v.name] and close(p["patch_rgb"], PAINT) and p["audio_peak"] > 0.05,
                   "%s plays on" % v.name, p)
        for v in viewers:
            v.phone.ask("tap btn_stop")
        expect(host.stop() == 0, "the host stops cleanly")

        # Approval on: B's subnet is trusted; A and C are asked about on standard input.
        host = Host(env, origins, ini="[settings]\napproveViewers=1\ntrustedViewers=%s.0/24\n" % l1.net)
        for v in viewers:
            v.open()
        expect(b.wait("playing")["ok"], "B (trusted subnet) plays without being asked")
        for v in (a, c):
            expect(v.wait("waiting")["ok"], "%s's page says it waits to be let in" % v.name)
            expect(host.saw("viewer %s waits to be let in" % v.ip), "the host is asked about %s" % v.name)
        time.sleep(3)
        for v in (a, c):
            p = showing(v, "waiting")
            expect(not p["width"] and v.frames() == 0 and p["audio_peak"] <= 0.001,
                   "%s gets no picture and no sound before it is let in" % v.name, p)
        host.say("admit " + c.ip)
        expect(c.wait("playing", 10)["ok"], "C plays once let in")
        p = showing(c, "let in")
        expect(p["patch_rgb"] is not None and close(p["patch_rgb"], PAINT), "C sees the desktop", p)
        host.say("refuse " + a.ip)
        denied = a.wait("denied", 10)
        expect(denied["ok"], "A's page says it was refused", denied)
        expect("拒绝" in a.probe()["status_text"], "A: in words")
        expect(host.saw("viewer %s refused (refused by the host)" % a.ip), "the host says A was refused")
        for v in viewers:
            v.phone.ask("quit")
        expect(host.stop() == 0, "the host stops cleanly")
    finish()


main()
