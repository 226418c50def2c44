"""Who watches, as `lumacast --headless` tells it: two phone-shaped Chromium viewers, each in a
namespace of its own with its own link to the station's, open the live-view page. The console
says, one line each, who joined and who left with the count ("viewer 10.214.1.2 joined (1
watching)"). Then the station runs with approveViewers=1 and the first viewer's subnet trusted:
that viewer plays, the other is refused at once ("viewer ... refused (not trusted)"), its page
says so in words and does not retry.

  test_station_viewers.py LUMACAST WEBROOT WORK_DIR
"""
import os
import sys
import time

from lumacast_test import PAINT, Phone, StationEnv, StationProgram, close, expect, fail, finish, require

binary, webroot, work = sys.argv[1:4]


def start(station, ini=""):
    station.start(ini=ini)
    kind, url = station.wait_for_result(40)
    if kind != "url":
        fail("the station did not start: status %s\n%s" % (url, station.output()[-3000:]))
    return url


def open_and_play(phone, url, what):
    require(phone.ask("open " + url)["status"] == 200, "%s: the live-view page loads" % what)
    phone.ask("tap btn_play")


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="v") as env:
        env.start_desktop(geometry="1280x720x24")
        env.start_sound()
        station = StationProgram(env, binary, webroot)
        links = [env.add_link("l1"), env.add_link("l2")]
        first, second = (link.viewer_ip for link in links)

        # Approval off (the default): everyone watches, and the console counts them.
        url = start(station)
        phones = [Phone(env, link) for link in links]
        for number, (phone, address) in enumerate(zip(phones, (first, second)), 1):
            open_and_play(phone, url, address)
            waited = phone.ask("wait playing 20")
            require(waited["ok"], "%s plays" % address, waited)
            line = "viewer %s joined (%d watching)" % (address, number)
            expect(station.wait_for(line.replace("(", r"\(").replace(")", r"\)").replace(".", r"\."), 10),
                   "the console says: " + line, station.output()[-1500:])
        p = phones[0].ask("probe")
        expect(p["patch_rgb"] is not None and close(p["patch_rgb"], PAINT), "the first viewer sees the desktop",
               p["patch_rgb"])

        phones[1].ask("tap btn_stop")  # the page closes its connection (a DTLS close notify)
        expect(station.wait_for(r"viewer %s left \(1 watching\)" % second.replace(".", r"\."), 10),
               "the console says: viewer %s left (1 watching)" % second, station.output()[-1500:])
        phones[0].ask("tap btn_stop")
        expect(station.wait_for(r"viewer %s left \(0 watching\)" % first.replace(".", r"\."), 10),
               "the console says: viewer %s left (0 watching)" % first)
        lines = [l for l in station.output().splitlines() if l.startswith("viewer ")]
        expect(lines == ["viewer %s joined (1 watching)" % first, "viewer %s joined (2 watching)" % second,
                         "viewer %s left (1 watching)" % second, "viewer %s left (0 watching)" % first],
               "one line per join and leave, in order", lines)
        for phone in phones:
            phone.ask("quit")
        expect(station.stop() == 0, "the station stops cleanly")

        # Approval on without a window: only the trusted subnet watches.
        trusted_net = links[0].net + ".0/24"
        url = start(station, "[settings]\napproveViewers=1\ntrustedViewers=192.0.2.7, %s\n" % trusted_net)
        phones = [Phone(env, link) for link in links]
        open_and_play(phones[0], url, first)
        waited = phones[0].ask("wait playing 20")
        expect(waited["ok"], "a viewer of the trusted subnet %s plays" % trusted_net, waited)
        expect(station.wait_for(r"viewer %s joined \(1 watching\)" % first.replace(".", r"\."), 10),
               "the console says the trusted viewer joined")

        open_and_play(phones[1], url, second)
        refused = phones[1].ask("wait denied 20")
        expect(refused["ok"], "the untrusted viewer's page says it was refused", refused)
        text = phones[1].ask("text #player-status")["text"]
        expect("拒绝" in text, "... in words: %s" % text)
        expect(station.wait_for(r"viewer %s refused \(not trusted\)" % second.replace(".", r"\."), 5),
               "the console says: viewer %s refused (not trusted)" % second)
        # The page offered on opening and again for the press of play; then it stops asking.
        refusals = station.output().count("viewer %s refused" % second)
        time.sleep(6)  # longer than the page's longest retry wait
        out = station.output()
        expect(out.count("viewer %s refused" % second) == refusals, "the refused page does not retry",
               (refusals, out.count("viewer %s refused" % second)))
        expect("viewer %s joined" % second not in out, "the untrusted viewer never joined")
        p = phones[1].ask("probe")
        expect(p["patch_rgb"] is None or not close(p["patch_rgb"], PAINT), "the untrusted viewer never saw the desktop",
               p["patch_rgb"])
        for phone in phones:
            phone.ask("quit")
        expect(station.stop() == 0, "the station stops cleanly")
    finish()


main()
