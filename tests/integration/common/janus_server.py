"""Debian's Janus in a namespace of its own (a ViewerLink off the station's), with a private
configuration folder written here: the streaming plugin and the HTTP transport only, no STUN.
Started, restarted and stopped by pid; used by the relay test and the relay benchmark.

    janus = JanusServer(env, env.add_link("j"), admin_key)
    janus.start()
"""
import json
import os
import subprocess

from lumacast_test import fail, stop_process, wait_until

MAIN = """general: {
    configs_folder = "%(dir)s"
    plugins_folder = "/usr/lib/x86_64-linux-gnu/janus/plugins"
    transports_folder = "/usr/lib/x86_64-linux-gnu/janus/transports"
    events_folder = "/usr/lib/x86_64-linux-gnu/janus/events"
    loggers_folder = "/usr/lib/x86_64-linux-gnu/janus/loggers"
    debug_level = 4
    session_timeout = %(session_timeout)d
}
media: { rtp_port_range = "%(rtp_ports)s" }
nat: { nice_debug = false }
plugins: { disable = "libjanus_audiobridge.so,libjanus_duktape.so,libjanus_echotest.so,libjanus_lua.so,libjanus_nosip.so,libjanus_recordplay.so,libjanus_sip.so,libjanus_textroom.so,libjanus_videocall.so,libjanus_videoroom.so,libjanus_voicemail.so" }
transports: { disable = "libjanus_mqtt.so,libjanus_nanomsg.so,libjanus_pfunix.so,libjanus_rabbitmq.so,libjanus_websockets.so" }
loggers: { disable = "libjanus_jsonlog.so" }
events: { broadcast = false }
"""
HTTP = """general: { json = "compact" base_path = "/janus" http = true port = 8088 https = false }
admin: { admin_http = false }
cors: { }
"""
STREAMING = """general: { admin_key = "%s" rtp_port_range = "30000-30200" }
"""


class JanusServer:
    """rtp_ports: the range of its viewers' peer connections (one port each, bundled);
    session_timeout: Janus's own, in seconds (60 is its default); cpus: a taskset CPU list to keep
    it on (a benchmark's choice), or None."""

    def __init__(self, env, link, admin_key, rtp_ports="20000-20200", session_timeout=60, cpus=None):
        self.env, self.link, self.admin_key, self.cpus = env, link, admin_key, cpus
        self.dir = os.path.join(env.run_dir, "janus")
        os.makedirs(self.dir)
        main = MAIN % {"dir": self.dir, "rtp_ports": rtp_ports, "session_timeout": session_timeout}
        for name, text in (("janus.jcfg", main), ("janus.transport.http.jcfg", HTTP),
                           ("janus.plugin.streaming.jcfg", STREAMING % admin_key)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        self.url = "http://%s:8088/janus" % link.viewer_ip
        self.proc = None
        self.runs = 0

    def start(self):
        self.runs += 1
        log = open(os.path.join(self.env.run_dir, "janus-%d.log" % self.runs), "w")
        pin = ["taskset", "-c", self.cpus] if self.cpus else []
        self.proc = self.env.start(self.link.in_viewer(*pin, "janus", "-F", self.dir), stdout=log,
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
                           "body": {"request": "info", "id": mountpoint, "admin_key": self.admin_key}},
                          "/%d/%d" % (session, handle))
        self.call({"janus": "destroy", "transaction": "d"}, "/%d" % session)
        return reply.get("plugindata", {}).get("data", {})
