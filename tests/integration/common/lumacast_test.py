"""What the integration drivers share: checks that end the run with a clear message and a non-zero
exit status; network namespaces joined by a veth pair, removed again also after a failure; and the
station's side of a test — a run directory made from the web root, the programs started in a
namespace with their console output in a log file, waited on with a time limit and stopped by pid.

CTest puts this folder on PYTHONPATH (tests/integration/CMakeLists.txt); a driver run by hand
needs PYTHONPATH=tests/integration/common, and the benchmarks add it themselves.

    with StationEnv(work) as env:
        env.start_desktop(); env.start_sound(); env.start_host(host_binary)
        station = StationProgram(env, lumacast_binary, webroot)
        station.start(); kind, url = station.wait_for_result(40)
"""
import atexit
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

COMMON = os.path.dirname(os.path.abspath(__file__))
INTEGRATION = os.path.dirname(COMMON)
# playwright-core as tests/package-lock.json pins it, installed by scripts/install-deps.
PLAYWRIGHT = os.path.join(os.path.dirname(INTEGRATION), "node_modules", "playwright-core")


# --- checks ------------------------------------------------------------------------------------
failures = []
_NO_DETAIL = object()


def fail(message):
    """Ends the test at once: the message, exit status 1 (with-blocks still clean up)."""
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def expect(condition, what, detail=_NO_DETAIL):
    """One check of a list: prints "ok" or "FAIL" with what was checked (and detail when it
    failed) and goes on; finish() ends the run non-zero if any failed."""
    note = "" if condition or detail is _NO_DETAIL else "  -> %s" % (detail,)
    print(("ok   " if condition else "FAIL ") + what + note, flush=True)
    if not condition:
        failures.append(what)
    return condition


def require(condition, what, detail=_NO_DETAIL):
    """A check the rest of the test builds on: prints "ok", or ends the test at once."""
    if not condition:
        fail(what + ("" if detail is _NO_DETAIL else "  -> %s" % (detail,)))
    print("ok   " + what, flush=True)


def finish(passed="all checks passed"):
    """The end of a test that used expect(): exit status 1 naming the failed checks, or passed."""
    if failures:
        sys.exit("%d check(s) failed: %s" % (len(failures), failures))
    print(passed, flush=True)


def close(a, b, tolerance=48):
    """Whether two colours agree within tolerance per channel."""
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def wait_until(predicate, timeout, interval=0.1):
    """predicate()'s first true value within timeout seconds, else its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# --- processes ---------------------------------------------------------------------------------
def end_process(proc, timeout=5, sig=signal.SIGTERM):
    """Ends a child of this test by its pid: sig (None: it is ending by itself), then SIGKILL after
    timeout seconds."""
    if proc.poll() is None:
        if sig is not None:
            proc.send_signal(sig)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def stop_process(proc, what, timeout=20):
    """SIGTERM to a child by its pid; its exit code. Fails the test when it does not end in time."""
    proc.terminate()
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        fail("%s did not stop within %d s of SIGTERM" % (what, timeout))


def _unwind_on_sigterm():
    """A SIGTERM (a test runner's stop) unwinds like a failure, so that with-blocks and atexit
    still remove namespaces and end children. Leaves a handler the driver set alone."""
    if threading.current_thread() is threading.main_thread() and \
            signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))


# --- network namespaces ------------------------------------------------------------------------
_made = 0


def _unique_suffix(tag, roles):
    """The driver's pid and tag, and a count when one driver makes several sets or a namespace of
    that name is left from an earlier run that had the same pid."""
    global _made
    while True:
        _made += 1
        suffix = "%d%s%s" % (os.getpid(), tag, "" if _made == 1 else "-%d" % _made)
        if not any(os.path.exists("/run/netns/lc%s%s" % (role, suffix)) for role in roles):
            return suffix


class Namespaces:
    """Network namespaces of one test, one per role, with only loopback: named lc<role><pid><tag>,
    made on entering, and removed on leaving, at exit and after a failure.

        with Namespaces("wi", "wj", tag="w") as spaces:
            subprocess.run(spaces.inside(spaces.names["wi"], "true"))
    """

    def __init__(self, *roles, tag=""):
        self.suffix = _unique_suffix(tag, roles)
        self.names = {role: "lc%s%s" % (role, self.suffix) for role in roles}
        self.made = []

    def __enter__(self):
        _unwind_on_sigterm()
        atexit.register(self.close)
        try:
            self.build()
        except subprocess.CalledProcessError as error:
            self.close()
            fail("cannot build the test namespaces (root needed): %s %s" % (error.cmd, error.stderr))
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def build(self):
        for ns in self.names.values():
            self.sh("ip", "netns", "add", ns)
            self.made.append(ns)
            self.sh("ip", "-n", ns, "link", "set", "lo", "up")

    def close(self):
        """Removes the namespaces (their veth ends go with them); again is harmless."""
        while self.made:
            subprocess.run(["ip", "netns", "del", self.made.pop()], stderr=subprocess.DEVNULL)

    @staticmethod
    def sh(*cmd):
        subprocess.run(cmd, check=True, capture_output=True, text=True)

    @staticmethod
    def inside(ns, *cmd):
        return ["ip", "netns", "exec", ns] + list(cmd)


class NamespacePair(Namespaces):
    """Two namespaces joined by a veth pair: side a 10.213.N.1/24 on veth_a, side b 10.213.N.2/24
    on veth_b (N from the pid unless given; each pair is a network of its own).

    accept_dad: False skips IPv6 duplicate-address detection on the pair, so that the link-local
    address is usable at once (pupnp's start fails on a tentative one); True keeps the kernel's
    default, for tests about an address that settles. multicast: a 224.0.0.0/4 route on both
    ends, for SSDP."""

    def __init__(self, roles=("a", "b"), tag="", subnet=None, multicast=True, accept_dad=False):
        super().__init__(*roles, tag=tag)
        self.ns_a, self.ns_b = (self.names[role] for role in roles)
        self.veth_a, self.veth_b = ("v%s%s" % (role, self.suffix) for role in roles)
        assert max(len(self.veth_a), len(self.veth_b)) <= 15, "interface names longer than 15 characters"
        if subnet is None:
            subnet = 20 + (os.getpid() + _made) % 200
        self.net = "10.213.%d" % subnet
        self.ip_a, self.ip_b = self.net + ".1", self.net + ".2"
        self.multicast, self.accept_dad = multicast, accept_dad

    def build(self):
        super().build()
        if not self.accept_dad:
            for ns in (self.ns_a, self.ns_b):
                self.sh(*self.inside(ns, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"))
        self.sh("ip", "link", "add", self.veth_a, "netns", self.ns_a, "type", "veth", "peer", "name", self.veth_b,
                "netns", self.ns_b)
        for ns, dev, ip in ((self.ns_a, self.veth_a, self.ip_a), (self.ns_b, self.veth_b, self.ip_b)):
            self.sh("ip", "-n", ns, "addr", "add", ip + "/24", "dev", dev)
            self.sh("ip", "-n", ns, "link", "set", dev, "up")
            if self.multicast:
                self.sh("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", dev)

    def in_a(self, *cmd):
        return self.inside(self.ns_a, *cmd)

    def in_b(self, *cmd):
        return self.inside(self.ns_b, *cmd)


# The [rtc] entries of a load test that plays many viewers from one address: no limit on the
# handshakes and the signalling requests of one address (by default a fifth handshake and a
# burst of more than 16 requests are refused).
ONE_ADDRESS_LOAD = "handshakesPerAddress=0\nrequestsPerAddress=0\n"


def shape_link(ns, dev, mbit):
    """What dev in namespace ns sends, limited to mbit Mbit/s by a token bucket (tbf: a 32 kbit
    burst and up to 200 ms of queue, then drops; the kernel has no netem); None takes the limit
    off again. A change while traffic flows is a step of the link, as a phone walking away."""
    if mbit is None:
        subprocess.run(["ip", "netns", "exec", ns, "tc", "qdisc", "del", "dev", dev, "root"],
                       capture_output=True)
        return
    subprocess.run(["ip", "netns", "exec", ns, "tc", "qdisc", "replace", "dev", dev, "root", "tbf", "rate",
                    "%dkbit" % round(mbit * 1000), "burst", "32kbit", "latency", "200ms"], check=True)


_links = 0


class ViewerLink(Namespaces):
    """A viewer's namespace with a veth pair of its own to an existing namespace (the station's),
    so that each viewer can be given a different link: the station's end 10.214.K.1 on
    station_dev, the viewer's end 10.214.K.2 on viewer_dev (K counts the links of this driver),
    and routes over the link to the station's other networks (such as the one its export address
    is on). No default route: a name lookup (a page's outside logo) then fails at once instead of
    waiting for an answer that never comes. shape() limits what the station sends this viewer.

        with ViewerLink(env.ns_station, "l1", reach=[env.pair.net + ".0/24"]) as link:
            link.shape(2)
            subprocess.run(link.in_viewer("curl", "-s", "http://%s:8080/" % link.station_ip))
    """

    def __init__(self, station_ns, role, tag="", reach=()):
        global _links
        super().__init__(role, tag=tag)
        _links += 1
        assert _links < 255, "too many viewer links"
        self.station_ns = station_ns
        self.ns_viewer = self.names[role]
        self.station_dev, self.viewer_dev = ("%s%s%s" % (end, role, self.suffix) for end in ("s", "v"))
        assert len(self.station_dev) <= 15, "interface names longer than 15 characters"
        self.net = "10.214.%d" % _links
        self.station_ip, self.viewer_ip = self.net + ".1", self.net + ".2"
        self.reach = list(reach)

    def build(self):
        super().build()
        self.sh("ip", "link", "add", self.station_dev, "netns", self.station_ns, "type", "veth", "peer", "name",
                self.viewer_dev, "netns", self.ns_viewer)
        for ns, dev, ip in ((self.station_ns, self.station_dev, self.station_ip),
                            (self.ns_viewer, self.viewer_dev, self.viewer_ip)):
            self.sh("ip", "-n", ns, "addr", "add", ip + "/24", "dev", dev)
            self.sh("ip", "-n", ns, "link", "set", dev, "up")
        for net in self.reach:
            self.sh("ip", "-n", self.ns_viewer, "route", "add", net, "via", self.station_ip)

    def in_viewer(self, *cmd):
        return self.inside(self.ns_viewer, *cmd)

    def shape(self, mbit):
        """The station's side limited to mbit Mbit/s (None: unlimited); see shape_link."""
        shape_link(self.station_ns, self.station_dev, mbit)


# --- programs and their console ----------------------------------------------------------------
def fill_run_dir(path, webroot=None, config=None, ini=None):
    """A program's working directory: ./web a fresh copy of webroot (when given), rill_config.ini
    and lumacast.ini with the given text (when given)."""
    os.makedirs(path, exist_ok=True)
    if webroot is not None:
        shutil.rmtree(os.path.join(path, "web"), ignore_errors=True)
        shutil.copytree(webroot, os.path.join(path, "web"))
    for name, text in (("rill_config.ini", config), ("lumacast.ini", ini)):
        if text is not None:
            with open(os.path.join(path, name), "w") as f:
                f.write(text)
    return path


class Console:
    """A child's standard output and error in a log file, read while it runs."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "w")

    def text(self):
        if not self.file.closed:
            self.file.flush()
        with open(self.path, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, timeout, proc=None):
        """The first match of the regular expression within timeout seconds (sooner None once
        proc has ended without it)."""
        deadline = time.monotonic() + timeout
        while True:
            match = re.search(pattern, self.text())
            if match or time.monotonic() >= deadline or (proc is not None and proc.poll() is not None):
                return match
            time.sleep(0.1)

    def wait_for_count(self, text, timeout, count=1):
        """Whether text appears count times within timeout seconds."""
        return bool(wait_until(lambda: self.text().count(text) >= count, timeout))

    def close(self):
        self.file.close()


# --- the station's environment -----------------------------------------------------------------
PAINT = (208, 32, 32)  # the desktop's colour


def check_playwright():
    """playwright-core for the Chromium drivers, installed from tests/package-lock.json."""
    if not os.path.isfile(os.path.join(PLAYWRIGHT, "package.json")):
        fail("playwright-core is not installed in %s: run scripts/install-deps (npm ci in tests/)"
             % os.path.dirname(PLAYWRIGHT))


def tone_file(path, seconds=120):
    """A 440 Hz stereo tone at 48 kHz, as a WAV file."""
    one_second = b"".join(struct.pack("<hh", v, v) for v in
                          (int(12000 * math.sin(2 * math.pi * 440 * i / 48000)) for i in range(48000)))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(one_second * seconds)


class StationEnv:
    """The station's test environment: two network namespaces joined by a veth pair; in the
    station's namespace an Xvfb desktop painted one colour (changing between two close shades, so
    pictures keep flowing), a private PulseAudio with a null sink playing a 440 Hz tone, and the
    engine host; helpers to run viewers in the other namespace. Every process is ended by its pid
    and the namespaces are removed when the environment closes, also after a failure.

        with StationEnv(work_dir) as env:
            env.start_desktop(); env.start_sound(); env.start_host(host_binary)
            out = env.run_viewer(["/usr/bin/python3", "viewer.py", env.signalling])
    """

    def __init__(self, work, tag=""):
        self.work = work
        self.pair = NamespacePair(("sa", "sb"), tag=tag, multicast=False)
        self.ns_station, self.ns_viewer = self.pair.ns_a, self.pair.ns_b
        self.veth_station, self.veth_viewer = self.pair.veth_a, self.pair.veth_b
        self.station_ip, self.viewer_ip = self.pair.ip_a, self.pair.ip_b
        self.signalling = self.station_ip + ":1988"
        self.procs = []
        self.links = []
        self.run_dir = tempfile.mkdtemp(prefix="station-env-")
        self.display = None
        self.pulse_runtime = None
        self.host = None
        self.host_console = None
        self.host_log_path = os.path.join(self.run_dir, "station.log")

    # --- set-up -------------------------------------------------------------------------------
    def __enter__(self):
        try:
            self.pair.__enter__()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        atexit.register(self.end_processes)
        return self

    def __exit__(self, *exc):
        self.end_processes()
        while self.links:
            self.links.pop().close()
        self.pair.close()
        if not os.environ.get("LUMACAST_KEEP_TEST_DIRS"):  # set it to look at the logs afterwards
            shutil.rmtree(self.run_dir, ignore_errors=True)
        return False

    def end_processes(self):
        while self.procs:
            end_process(self.procs.pop())

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    def in_station(self, *cmd):
        return self.pair.in_a(*cmd)

    def in_viewer(self, *cmd):
        return self.pair.in_b(*cmd)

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

    def show_window(self, x, y, width, height, text, bg="#ffffff", fg="#000000",
                    font="-adobe-helvetica-medium-r-normal--12-*-*-*-p-*-iso8859-1"):
        """A still window on the desktop (xmessage, no buttons; no window manager, so no frame): text
        in the core font on bg, its top left at x, y. Whatever paints the root goes around it.
        Waits until the window is on the screen."""
        env = dict(os.environ, DISPLAY=self.display)
        path = os.path.join(self.run_dir, "window-%d.txt" % len(self.procs))
        with open(path, "w") as f:
            f.write(text)
        proc = self.start(self.in_station("xmessage", "-geometry", "%dx%d+%d+%d" % (width, height, x, y), "-fn", font,
                                          "-buttons", "", "-bg", bg, "-fg", fg, "-file", path),
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        where = " %dx%d+%d+%d " % (width, height, x, y)
        if not wait_until(lambda: where in subprocess.run(self.in_station("xwininfo", "-root", "-children"), env=env,
                                                          capture_output=True, text=True).stdout, 10, 0.2):
            fail("the window%sdid not show" % where)
        return proc

    def add_link(self, role, mbit=None):
        """A viewer namespace with a link of its own to the station's (a ViewerLink), limited to
        mbit Mbit/s when given; removed with the environment."""
        link = ViewerLink(self.ns_station, role, reach=[self.pair.net + ".0/24"])
        link.__enter__()
        self.links.append(link)
        if mbit is not None:
            link.shape(mbit)
        return link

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
        if not wait_until(lambda: subprocess.run(self.in_station("pactl", "info"), env=env,
                                                 capture_output=True).returncode == 0, 10):
            fail("pulseaudio did not start")
        tone = os.path.join(self.run_dir, "tone.wav")
        tone_file(tone, seconds)
        self.start(self.in_station("paplay", "--device=cast", tone), env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)

    # --- the engine host ----------------------------------------------------------------------
    def start_host(self, host_binary, config="[sys]\nlogLevel=3\n", args=()):
        """The engine host in a fresh working directory holding rill_config.ini; waits for port 1988."""
        station_dir = fill_run_dir(os.path.join(self.run_dir, "station"), config=self.allow_player_page(config))
        env = dict(os.environ)
        if self.display:
            env["DISPLAY"] = self.display
        if self.pulse_runtime:
            env["XDG_RUNTIME_DIR"] = self.pulse_runtime
        self.start_host_process(self.in_station(os.path.abspath(host_binary), *args), station_dir, env)
        if not self.wait_for_signalling():
            fail("the engine host does not listen on 1988")
        return self.host

    def start_host_process(self, cmd, cwd, env):
        """The engine host as cmd (a command in the station's namespace), its output in station.log."""
        self.host_console = Console(self.host_log_path)
        self.host = self.start(cmd, cwd=cwd, stdout=self.host_console.file, stderr=subprocess.STDOUT, env=env)
        return self.host

    def wait_for_signalling(self, timeout=10):
        """Whether port 1988 of the station's loopback accepts a connection within timeout seconds."""
        return wait_until(lambda: subprocess.run(self.in_station("bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/1988"),
                                                 capture_output=True).returncode == 0, timeout)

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
        code = stop_process(self.host, "the engine host", timeout)
        self.host_console.close()
        return code

    def host_output(self):
        return self.host_console.text()

    def count_output(self, text):
        return self.host_output().count(text)

    def wait_for_output(self, text, timeout, count=1):
        """Whether the host has written text (count times) within timeout seconds."""
        return self.host_console.wait_for_count(text, timeout, count)

    # --- viewers ------------------------------------------------------------------------------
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


# --- the program `lumacast` in the station's namespace -----------------------------------------
class StationProgram:
    """The program `lumacast` (--headless unless asked for its window) in the station's namespace
    of a StationEnv: a fresh run directory with ./web from the web root, lumacast.ini and
    rill_config.ini, a default route towards the viewer's side (so that the export address is
    found as on a LAN), and helpers to read what the program printed.

        with StationEnv(work) as env:
            station = StationProgram(env, binary, webroot)
            station.start(ini="[settings]\\n")
            kind, url = station.wait_for_result(40)
    """

    def __init__(self, env, binary, webroot):
        self.env, self.binary, self.webroot = env, os.path.abspath(binary), webroot
        self.run_dir = os.path.join(env.run_dir, "station")
        self.proc = None
        self.console = None
        self.runs = 0
        os.makedirs(self.run_dir, exist_ok=True)
        subprocess.run(env.in_station("ip", "route", "add", "default", "via", env.viewer_ip), check=True)

    @property
    def log_path(self):
        return self.console.path if self.console else None

    def start(self, ini="", config="[sys]\nlogLevel=2\n", headless=True):
        """Starts the program in its run directory (./web refreshed from the web root); with
        headless False it shows its window on the environment's display."""
        fill_run_dir(self.run_dir, self.webroot, config=config, ini=ini)
        self.runs += 1
        env = dict(os.environ)
        if self.env.display:
            env["DISPLAY"] = self.env.display
        else:
            env.pop("DISPLAY", None)
        if self.env.pulse_runtime:
            env["XDG_RUNTIME_DIR"] = self.env.pulse_runtime
        self.console = Console(os.path.join(self.env.run_dir, "lumacast-%d.log" % self.runs))
        args = ["--headless"] if headless else []
        self.proc = self.env.start(self.env.in_station(self.binary, *args), cwd=self.run_dir,
                                   stdout=self.console.file, stderr=subprocess.STDOUT, env=env)
        return self.proc

    def output(self):
        return self.console.text()

    def log_tail(self, lines=40):
        """The last lines of the program's log file (rill_log.log in its run directory)."""
        try:
            with open(os.path.join(self.run_dir, "rill_log.log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError as e:
            return "(no log: %s)" % e

    def wait_for(self, pattern, timeout):
        """The first match of the regular expression in the program's output, or None."""
        return self.console.wait_for(pattern, timeout, self.proc)

    def wait_for_result(self, timeout=30):
        """("url", live-view URL) after a successful start, ("status", code) after a failed one."""
        match = self.wait_for(r"live view: (\S+)|could not start its receiver service \(status (\d+)\)", timeout)
        if not match:
            fail("the program reported no result within %d s; output:\n%s" % (timeout, self.output()[-3000:]))
        return ("url", match.group(1)) if match.group(1) else ("status", int(match.group(2)))

    def stop(self, timeout=20):
        """SIGTERM; the exit code (fails the test when the program does not end)."""
        code = stop_process(self.proc, "the program", timeout)
        self.console.close()
        return code

    def web_files(self):
        return sorted(os.listdir(os.path.join(self.run_dir, "web")))

    def fetch_from_viewer(self, url, path):
        """Downloads url from the viewer's namespace into path; curl's exit code."""
        return subprocess.run(self.env.in_viewer("curl", "-s", "-f", "--max-time", "10", "-o", path, url)).returncode


class Phone:
    """station/phone_viewer.js in the viewer's namespace (or in a ViewerLink's): one JSON answer
    per command; an answer that reports an error fails the test. shape "desktop" gives a laptop's
    browser window instead of a phone."""

    def __init__(self, env, link=None, shape=None):
        check_playwright()
        cmd = ["node", os.path.join(INTEGRATION, "station", "phone_viewer.js")]
        self.proc = env.start(link.in_viewer(*cmd) if link else env.in_viewer(*cmd), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, VIEWER_SHAPE=shape) if shape else None)

    def ask(self, line, check=True):
        """The answer to one command; with check False an answer that reports an error is
        returned as it is (the page's state is then the test's business)."""
        self.send(line)
        return self.answer(line, check)

    def send(self, line):
        """A command whose answer is read later with answer(), so that several phones work at once."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self, line, check=True):
        """The answer to the command line sent last (see ask)."""
        answer = self.proc.stdout.readline()
        if not answer:
            fail("the phone's browser ended while answering %r" % line)
        result = json.loads(answer)
        if check and "error" in result:
            fail("phone: %s: %s" % (line, result))
        return result

    def hear_tone(self, timeout, level=0.05):
        """(probe, seconds) once the page plays and the tone reaches level (seconds: until the end of
        the probe that heard it), or (last probe, None) after timeout seconds. Sound may start a
        little after the picture; the limit is for a sound that does not come."""
        start = time.monotonic()
        while True:
            p = self.ask("probe")
            if p["state"] == "playing" and not p["muted"] and p["audio_peak"] >= level:
                return p, time.monotonic() - start
            if time.monotonic() - start > timeout:
                return p, None


def counter_over_time(samples, key):
    """[(time in s, count since the first sample)] of one getStats counter (key) from a page's
    samples (phone_viewer.js "record"/"samples"); a new connection (the player reconnects) starts
    counters of its own, which are added on. Samples without the counter keep the count."""
    out, total, last = [], 0, None
    for s in samples:
        if key in s:
            # A connection not seen before counts from zero.
            total += s[key] - last[1] if last is not None and last[0] == s["pc"] else s[key]
            last = (s["pc"], s[key])
        out.append((s["t"] / 1000.0, total))
    return out


def value_at(series, t):
    """The series' last value at or before time t (0 before its first)."""
    value = 0
    for when, v in series:
        if when > t:
            break
        value = v
    return value


def zbar(path):
    """The text of the QR code in an image, as zbarimg reads it."""
    out = subprocess.run(["zbarimg", "--quiet", "--raw", path], capture_output=True, text=True)
    return out.stdout.strip()
