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

from lumacast_test import PAINT, Phone, StationEnv, StationProgram, close, fail, stop_process, wait_until

binary, webroot, work = sys.argv[1:4]
ADMIN_KEY = "relay-admin-%d" % os.getpid()

JANUS_MAIN = """general: {
    configs_folder = "%(dir)s"
    plugins_folder = "/usr/lib/x86_64-linux-gnu/janus/plugins"
    transports_folder = "/usr/lib/x86_64-linux-gnu/janus/transports"
    events_folder = "/usr/lib/x86_64-linux-gnu/janus/events"
    loggers_folder = "/usr/lib/x86_64-linux-gnu/janus/loggers"
    debug_level = 4
}
media: { rtp_port_range = "20000-20200" }
nat: { nice_debug = false }
plugins: { disable = "libjanus_audiobridge.so,libjanus_duktape.so,libjanus_echotest.so,libjanus_lua.so,libjanus_nosip.so,libjanus_recordplay.so,libjanus_sip.so,libjanus_textroom.so,libjanus_videocall.so,libjanus_videoroom.so,libjanus_voicemail.so" }
transports: { disable = "libjanus_mqtt.so,libjanus_nanomsg.so,libjanus_pfunix.so,libjanus_rabbitmq.so,libjanus_websockets.so" }
loggers: { disable = "libjanus_jsonlog.so" }
events: { broadcast = false }
"""
JANUS_HTTP = """general: { json = "compact" base_path = "/janus" http = true port = 8088 https = false }
admin: { admin_http = false }
cors: { }
"""
JANUS_STREAMING = """general: { admin_key = "%s" rtp_port_range = "30000-30200" }
""" % ADMIN_KEY


class Janus:
    """Janus in its own namespace (a link off the station's), started and restarted by pid."""

    def __init__(self, env, link):
        self.env, self.link = env, link
        self.dir = os.path.join(env.run_dir, "janus")
        os.makedirs(self.dir)
        for name, text in (("janus.jcfg", JANUS_MAIN % {"dir": self.dir}),
                           ("janus.transport.http.jcfg", JANUS_HTTP),
                           ("janus.plugin.streaming.jcfg", JANUS_STREAMING)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        self.url = "http://%s:8088/janus" % link.viewer_ip
        self.proc = None
        self.runs = 0

    def start(self):
        self.runs += 1
        log = open(os.path.join(self.env.run_dir, "janus-%d.log" % self.runs), "w")
        self.proc = self.env.start(self.link.in_viewer("janus", "-F", self.dir), stdout=log,
                                   stderr=subprocess.STDOUT)
        if not wait_until(lambda: self.call({"janus": "info", "transaction": "i"}).get("janus") == "server_info", 15):
            fail("janus did not answer on %s" % self.url)

    def stop(self):
        stop_process(self.proc, "janus")

    def call(self, body, path=""):
        """One request to the API from the station's namespace; the reply as JSON ({} on failure)."""
        out = subprocess.run(self.env.in_station("curl", "-s", "--max-time", "5", "-d", json.dumps(body),
                                                 self.url + path), capture_output=True, text=True)
        try:
            return json.loads(out.stdout)
        except ValueError:
            return {}

    def mountpoint_info(self, mountpoint):
        """The streaming plugin's answer on the mountpoint (an error_code when it has none)."""
        session = self.call({"janus": "create", "transaction": "a"})["data"]["id"]
        handle = self.call({"janus": "attach", "plugin": "janus.plugin.streaming", "transaction": "b"},
                           "/%d" % session)["data"]["id"]
        reply = self.call({"janus": "message", "transaction": "c",
                           "body": {"request": "info", "id": mountpoint, "admin_key": ADMIN_KEY}},
                          "/%d/%d" % (session, handle))
        self.call({"janus": "destroy", "transaction": "d"}, "/%d" % session)
        return reply.get("plugindata", {}).get("data", {})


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
        janus = Janus(env, link)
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
