"""The station hands its audience to a Janus server: `lumacast --headless` in one namespace,
Debian's Janus (streaming plugin and HTTP transport only, a configuration written here) in a second
namespace on a link of its own, and a phone-shaped Chromium in a third. The phone opens the relay
page the station prints, sees the painted colour and hears the tone, and the station sends that
phone nothing itself. Janus restarts mid-stream: the station makes its mountpoint again and the page
plays again without a reload. On stop the mountpoint goes. A relay that is not there at start
leaves local viewers playing, and the console says once why it is not fed.

  test_station_relay.py LUMACAST WEBROOT WORK_DIR
"""
import json
import os
import re
import subprocess
import sys
import time

from janus_server import JanusServer
from lumacast_test import PAINT, Phone, StationEnv, StationProgram, close, fail, wait_until

binary, webroot, work = sys.argv[1:4]
ADMIN_KEY = "relay-admin-%d" % os.getpid()


def local_udp_counter(env, phone_ip):
    """A counter in the station's namespace of the UDP packets its own processes send to phone_ip
    (the output hook: what Janus sends the phone through this namespace is forwarded, not counted)."""
    rules = ("table ip relaytest {\n chain out {\n  type filter hook output priority 0;\n"
             "  ip daddr %s udp dport != 53 counter\n }\n}\n" % phone_ip)
    subprocess.run(env.in_station("nft", "-f", "-"), input=rules, text=True, check=True)

    def read():
        out = subprocess.run(env.in_station("nft", "list", "table", "ip", "relaytest"), capture_output=True,
                             text=True).stdout
        match = re.search(r"counter packets (\d+)", out)
        return int(match.group(1)) if match else -1
    return read


def check_playing(phone, what, sound=True):
    p = phone.ask("probe")
    print("   %s: %s" % (what, json.dumps({k: p.get(k) for k in ("state", "patch_rgb", "audio_peak", "width")})),
          flush=True)
    if not p.get("patch_rgb") or not close(p["patch_rgb"], PAINT):
        fail("%s: the relay page shows %s, the desktop is %s" % (what, p.get("patch_rgb"), PAINT))
    if sound and (p["muted"] or p["audio_peak"] < 0.05):
        fail("%s: no tone on the relay page (muted %s, peak %s)" % (what, p["muted"], p["audio_peak"]))
    return p


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="r") as env:
        env.start_desktop()
        env.start_sound()
        # Janus on a link of its own; the phone (the viewer's namespace) reaches it through the
        # station's namespace, which forwards, as a LAN's router would.
        link = env.add_link("j")
        subprocess.run(env.in_station("sysctl", "-q", "-w", "net.ipv4.ip_forward=1"), check=True)
        subprocess.run(env.in_viewer("ip", "route", "add", link.net + ".0/24", "via", env.station_ip), check=True)
        janus = JanusServer(env, link, ADMIN_KEY)
        janus.start()

        station = StationProgram(env, binary, webroot)
        station.start(ini="[settings]\nrelayJanus=%s\nrelaySecret=%s\n" % (janus.url, ADMIN_KEY))
        kind, _ = station.wait_for_result(40)
        if kind != "url":
            fail("the station did not start:\n%s" % station.output()[-3000:])
        printed = station.wait_for(r"relay view: (\S+)", 10)
        if not printed:
            fail("no relay view line:\n%s" % station.output()[-3000:])
        relay_url = printed.group(1)
        mountpoint = int(re.search(r"[#&]id=(\d+)", relay_url).group(1))
        if not station.wait_for(r"relay \S+: fed", 15):
            fail("the relay was not fed:\n%s" % station.output()[-3000:])
        if "pin=" not in relay_url:
            fail("the relay page's URL carries no pin: %s" % relay_url)

        sent_to_phone = local_udp_counter(env, env.viewer_ip)
        phone = Phone(env)
        if phone.ask("open " + relay_url)["status"] != 200:
            fail("the relay page does not load from the station's web server")
        waited = phone.ask("wait playing,muted 30")
        if not waited["ok"]:
            fail("the relay page did not play: %s\n%s" % (waited, station.output()[-2000:]))
        phone.ask("tap btn_play")
        if not phone.ask("wait playing 10")["ok"]:
            fail("the relay page did not take the sound on")
        time.sleep(1)
        p = check_playing(phone, "through janus")
        if not p.get("logo_shown"):
            fail("the relay page shows no logo")
        phone.ask("screenshot %s" % os.path.join(work, "relay-playing.png"))
        if sent_to_phone() != 0:
            fail("the station itself sent the phone %d UDP packets" % sent_to_phone())
        print("   the station sent the relay page's phone nothing itself", flush=True)

        # Janus restarts mid-stream.
        mark = p["mark"]
        janus.stop()
        janus.start()
        if not station.wait_for(r"relay \S+: not fed", 20):
            fail("the station did not notice the restart:\n%s" % station.output()[-2000:])
        if not wait_until(lambda: station.output().count(": fed (mountpoint") >= 2, 30):
            fail("the station did not make its mountpoint again:\n%s" % station.output()[-2000:])
        back = phone.ask("wait playing,muted 40")
        if not back["ok"]:
            fail("the relay page did not play again by itself: %s" % back)
        time.sleep(1)
        p = check_playing(phone, "after the restart", sound=False)
        if p["mark"] != mark:
            fail("the relay page was reloaded")

        # On stop the mountpoint goes from the server; the admin key was never printed.
        if station.stop() != 0:
            fail("the station did not stop cleanly")
        info = janus.mountpoint_info(mountpoint)
        if info.get("error_code") != 455:
            fail("the mountpoint is still on the server after the station stopped: %s" % info)
        if ADMIN_KEY in station.output():
            fail("the console shows the relay's admin key")

        # A relay that is not there at start: local viewers play; the console says once why.
        nowhere = "http://%s:8089/janus" % link.viewer_ip
        station.start(ini="[settings]\nrelayJanus=%s\n" % nowhere)
        kind, live_url = station.wait_for_result(40)
        if kind != "url":
            fail("the station did not start with an unreachable relay")
        if phone.ask("open " + live_url)["status"] != 200:
            fail("the live-view page does not load")
        if not phone.ask("wait playing,muted 20")["ok"]:
            fail("the local viewer does not play while the relay is unreachable")
        check_playing(phone, "local viewer, relay down", sound=False)
        time.sleep(8)  # tries at 1, 2 and 4 s
        said = [line for line in station.output().splitlines() if line.startswith("relay " + nowhere)]
        if len(said) != 1 or "not fed" not in said[0]:
            fail("the console should say once why the relay is not fed: %s" % said)
        print("   %s" % said[0], flush=True)
        phone.ask("quit")
        if station.stop() != 0:
            fail("the station did not stop cleanly")
        janus.stop()
    print("PASS")


main()
