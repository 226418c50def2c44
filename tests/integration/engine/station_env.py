"""The station's test environment: two network namespaces joined by a veth pair; in the station's
namespace an Xvfb desktop painted one colour (changing between two close shades, so pictures
keep flowing), a private PulseAudio with a null sink playing a 440 Hz tone, and the engine host;
helpers to run viewers in the other namespace. Every process is ended by its pid and the
namespaces are removed when the environment closes, also after a failure.

    with StationEnv(work_dir) as env:
        env.start_desktop(); env.start_sound(); env.start_host(host_binary)
        out = env.run_viewer(["/usr/bin/python3", "viewer.py", env.signalling])
"""
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
PAINT = (208, 32, 32)  # the desktop's colour


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


def close(a, b, tolerance=48):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def _sh(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


class StationEnv:
    def __init__(self, work, tag=""):
        self.work = work
        suffix = "%d%s" % (os.getpid() % 100000, tag)
        self.ns_station, self.ns_viewer = "lcsa" + suffix, "lcsb" + suffix
        self.veth_station, self.veth_viewer = "vsa" + suffix, "vsb" + suffix
        net = "10.213.%d" % (20 + os.getpid() % 80)
        self.station_ip, self.viewer_ip = net + ".1", net + ".2"
        self.signalling = self.station_ip + ":1988"
        self.procs = []
        self.run_dir = tempfile.mkdtemp(prefix="station-env-")
        self.display = None
        self.pulse_runtime = None
        self.host = None
        self.host_log_path = os.path.join(self.run_dir, "station.log")

    # --- set-up -------------------------------------------------------------------------------
    def __enter__(self):
        try:
            _sh("ip", "netns", "add", self.ns_station)
            _sh("ip", "netns", "add", self.ns_viewer)
            # The renderer's UPnP library binds the IPv6 link-local address too: skip duplicate
            # address detection so that the address is usable at once, not tentative for seconds.
            for ns in (self.ns_station, self.ns_viewer):
                _sh("ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0")
            _sh("ip", "link", "add", self.veth_station, "netns", self.ns_station, "type", "veth", "peer", "name",
                self.veth_viewer, "netns", self.ns_viewer)
            _sh("ip", "-n", self.ns_station, "addr", "add", self.station_ip + "/24", "dev", self.veth_station)
            _sh("ip", "-n", self.ns_viewer, "addr", "add", self.viewer_ip + "/24", "dev", self.veth_viewer)
            for ns, dev in ((self.ns_station, self.veth_station), (self.ns_viewer, self.veth_viewer)):
                _sh("ip", "-n", ns, "link", "set", dev, "up")
                _sh("ip", "-n", ns, "link", "set", "lo", "up")
        except subprocess.CalledProcessError as error:
            self.__exit__(None, None, None)
            fail("cannot build the test namespaces (root needed): %s %s" % (error.cmd, error.stderr))
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for ns in (self.ns_station, self.ns_viewer):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        if not os.environ.get("LUMACAST_KEEP_TEST_DIRS"):  # set it to look at the logs afterwards
            shutil.rmtree(self.run_dir, ignore_errors=True)
        return False

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    def in_station(self, *cmd):
        return ["ip", "netns", "exec", self.ns_station] + list(cmd)

    def in_viewer(self, *cmd):
        return ["ip", "netns", "exec", self.ns_viewer] + list(cmd)

    def start_desktop(self, geometry="640x480x24", moving=True):
        """Xvfb painted PAINT; with moving, the root switches between two close shades 4 times a second."""
        read_fd, write_fd = os.pipe()
        self.start(self.in_station("Xvfb", "-displayfd", str(write_fd), "-screen", "0", geometry, "-nolisten", "tcp",
                                   "-noreset"), pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.time() + 15
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            fail("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display)
        self.paint(PAINT)
        if moving:
            shades = ["#%02x%02x%02x" % PAINT, "#%02x%02x%02x" % (PAINT[0] - 8, PAINT[1] + 8, PAINT[2] + 8)]
            self.start(self.in_station("sh", "-c", 'while :; do for c in "$@"; do xsetroot -solid "$c"; sleep 0.25; '
                                       'done; done', "sh", *shades),
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.display

    def paint(self, rgb):
        """Paints the whole desktop one colour, once."""
        subprocess.run(self.in_station("xsetroot", "-solid", "#%02x%02x%02x" % tuple(rgb)),
                       env=dict(os.environ, DISPLAY=self.display), check=True)

    def start_sound(self, seconds=120):
        """A private PulseAudio with a null sink "cast" playing a 440 Hz tone."""
        self.pulse_runtime = os.path.join(self.run_dir, "pulse")
        os.makedirs(self.pulse_runtime)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.pulse_runtime, HOME=self.run_dir)
        self.start(self.in_station("pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
                                   "--disallow-exit", "--load=module-native-protocol-unix",
                                   "--load=module-null-sink sink_name=cast rate=48000 channels=2"),
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(self.in_station("pactl", "info"), env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            fail("pulseaudio did not start")
        tone = os.path.join(self.run_dir, "tone.wav")
        one_second = b"".join(struct.pack("<hh", v, v) for v in
                              (int(12000 * math.sin(2 * math.pi * 440 * i / 48000)) for i in range(48000)))
        with wave.open(tone, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(one_second * seconds)
        self.start(self.in_station("paplay", "--device=cast", tone), env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)

    def start_host(self, host_binary, config="[sys]\nlogLevel=3\n", args=()):
        """The engine host in a fresh working directory holding rill_config.ini; waits for port 1988."""
        station_dir = os.path.join(self.run_dir, "station")
        os.makedirs(station_dir, exist_ok=True)
        with open(os.path.join(station_dir, "rill_config.ini"), "w") as f:
            f.write(self.allow_player_page(config))
        env = dict(os.environ)
        if self.display:
            env["DISPLAY"] = self.display
        if self.pulse_runtime:
            env["XDG_RUNTIME_DIR"] = self.pulse_runtime
        self.host_log = open(self.host_log_path, "w")
        self.host = self.start(self.in_station(os.path.abspath(host_binary), *args), cwd=station_dir,
                               stdout=self.host_log, stderr=subprocess.STDOUT, env=env)
        for _ in range(100):
            probe = subprocess.run(self.in_station("bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/1988"), capture_output=True)
            if probe.returncode == 0:
                return self.host
            time.sleep(0.1)
        fail("the engine host does not listen on 1988")

    def allow_player_page(self, config, port=8080):
        """The configuration with the origin of serve_player_page's page allowed to ask for the
        screen (the engine answers browser pages only for allowed origins); the reader takes the
        first [rtc] section, so the entry goes into it."""
        entry = "allowedOrigins=http://%s:%d\n" % (self.viewer_ip, port)
        if "[rtc]\n" in config:
            return config.replace("[rtc]\n", "[rtc]\n" + entry, 1)
        return config + ("" if config.endswith("\n") or not config else "\n") + "[rtc]\n" + entry

    def stop_host(self, timeout=20):
        """SIGTERM, then the host's exit code; fails the test when it does not stop."""
        self.host.send_signal(signal.SIGTERM)
        try:
            self.host.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.host.kill()
            fail("the engine host did not stop within %d s of SIGTERM" % timeout)
        self.host_log.close()
        return self.host.returncode

    def host_output(self):
        if not self.host_log.closed:
            self.host_log.flush()
        with open(self.host_log_path) as f:
            return f.read()

    def count_output(self, text):
        return self.host_output().count(text)

    def wait_for_output(self, text, timeout, count=1):
        """Whether the host has written text (count times) within timeout seconds."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.count_output(text) >= count:
                return True
            time.sleep(0.1)
        return self.count_output(text) >= count

    # --- viewers ------------------------------------------------------------------------------
    def playwright_modules(self):
        modules = os.path.join(self.work, "node_modules")
        if not os.path.isdir(os.path.join(modules, "playwright-core")):
            subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix", self.work,
                            "playwright-core@1"], check=True, stdout=subprocess.DEVNULL)
        return modules

    def serve_player_page(self, webroot, port=8080):
        """A page shaped like the station's live-view page, served from the viewer's side; its URL."""
        page_dir = os.path.join(self.run_dir, "page")
        os.makedirs(page_dir)
        shutil.copytree(os.path.join(webroot, "h5"), os.path.join(page_dir, "h5"))
        with open(os.path.join(page_dir, "live.html"), "w") as f:
            f.write('<!DOCTYPE html><html><head><title>luma live</title><meta charset="utf-8">'
                    '<link rel="stylesheet" href="/h5/srslive/app.min.css"><script type="text/javascript" '
                    'src="/h5/tele/base.min.js"></script></head><body><div class="main2-container container">'
                    '<div class="url-container row"><input type="hidden" id="txt_url" disabled class="url-input" '
                    'value="%s"><button id="btn_play">play</button><button id="btn_stop">stop</button></div>'
                    '<div class="video-continer"><video id="rtc_media_player" class="video-js vjs-fluid" '
                    'height="80%%"></video></div></div><script src="/h5/srslive/app.min.js"></script></body>'
                    '</html>' % self.signalling)
        self.start(self.in_viewer("/usr/bin/python3", "-m", "http.server", str(port), "--bind", self.viewer_ip,
                                  "--directory", page_dir), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return "http://%s:%d/live.html" % (self.viewer_ip, port)

    def start_viewer(self, cmd, env=None):
        """A viewer in the viewer's namespace with its standard output piped."""
        return self.start(self.in_viewer(*cmd), stdout=subprocess.PIPE, text=True, env=env)
