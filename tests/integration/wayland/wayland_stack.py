#!/usr/bin/env python3
"""A real Wayland desktop for the capture tests: headless sway, PipeWire with WirePlumber,
xdg-desktop-portal and a ScreenCast backend, on a private D-Bus session bus.

    wayland_stack.py [--backend patched|stock|none] [--size WxH] -- COMMAND [ARG...]

runs COMMAND inside that desktop and exits with its status. sway refuses to run as root, so
when started as root everything (COMMAND too) runs as an unprivileged system user of its own
("lumacast-wayland", created on first use). COMMAND finds in its environment WAYLAND_DISPLAY,
SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and XDG_SESSION_TYPE=wayland, and paints
the output with `swaymsg output HEADLESS-1 bg '#RRGGBB' solid_color`; WAYLAND_STACK_OUTPUT
names the output, WAYLAND_STACK_WORKDIR is a directory it may write to (its working directory),
WAYLAND_STACK_LOGDIR holds the components' logs (NAME.log), WAYLAND_STACK_BACKEND names the
backend and WAYLAND_STACK_PIDS lists the components as NAME=PID.

Backends: "patched" is xdg-desktop-portal-wlr built by scripts/install-deps (shared-memory
frames without a GPU), "cancel" the same with an output chooser that the person closes without
choosing, "stock" Debian's binary (refuses Start on this kind of machine), "none"
leaves the portal without any ScreenCast backend.

Exit status 77 (a skip for CTest) when the desktop itself cannot start, with the reason on
stderr. Everything started here is ended by its process id at the end.
"""
import argparse
import glob
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PATCHED_PREFIX = os.path.join(TOP, ".deps", "portal-wlr", "prefix")
STOCK_BACKEND = "/usr/libexec/xdg-desktop-portal-wlr"
PORTAL = "/usr/libexec/xdg-desktop-portal"
USER = "lumacast-wayland"
OUTPUT = "HEADLESS-1"
SKIP = 77


class Skip(Exception):
    pass


def log(text):
    print(f"wayland_stack: {text}", file=sys.stderr, flush=True)


def test_user():
    """(uid, gid) to run the desktop as: ourselves, or a system user of our own under root."""
    if os.getuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


class Stack:
    def __init__(self, backend, size):
        self.backend = backend
        self.width, self.height = (int(v) for v in size.split("x"))
        self.uid, self.gid = test_user()
        self.procs = []  # (name, Popen) in start order
        self.dir = tempfile.mkdtemp(prefix="lumacast-wayland-")
        os.chmod(self.dir, 0o755)
        self.env = {}

    # ---- helpers ---------------------------------------------------------------------------
    def _demote(self):
        if os.getuid() == 0:
            os.setgroups([])
            os.setgid(self.gid)
            os.setuid(self.uid)
        os.setsid()  # own process group: a stray child dies with its parent's group

    def _mkdir(self, *parts, mode=0o700):
        path = os.path.join(self.dir, *parts)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        if os.getuid() == 0:
            os.chown(path, self.uid, self.gid)
        return path

    def start(self, name, argv, **kw):
        logf = open(os.path.join(self.dir, f"{name}.log"), "wb")
        proc = subprocess.Popen(argv, env=self.env, preexec_fn=self._demote, stdout=kw.pop("stdout", logf),
                                stderr=logf, stdin=subprocess.DEVNULL, cwd=self.dir, **kw)
        self.procs.append((name, proc))
        return proc

    def wait_for(self, what, check, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for name, proc in self.procs:
                if proc.poll() is not None:
                    raise Skip(f"{name} ended with status {proc.returncode} while waiting for {what}:\n"
                               + self.tail(name))
            if check():
                return
            time.sleep(0.05)
        raise Skip(f"timed out waiting for {what}")

    def tail(self, name, lines=15):
        try:
            with open(os.path.join(self.dir, f"{name}.log"), "rb") as f:
                return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")
        except OSError:
            return ""

    def reachable(self, path):
        """`path` when the desktop's user can run it, else a copy in the stack's directory (a
        checkout under a private home directory is out of the user's reach; our programs link
        the project's libraries statically, so a copy runs)."""
        path = os.path.abspath(path)
        probe = subprocess.run(["test", "-x", path], preexec_fn=self._demote)
        if probe.returncode == 0:
            return path
        bin_dir = self._mkdir("bin", mode=0o755)
        copy = os.path.join(bin_dir, os.path.basename(path))
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        return copy

    def bus_has(self, name):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                           env=self.env, preexec_fn=self._demote, capture_output=True, text=True)
        return r.returncode == 0 and "boolean true" in r.stdout

    # ---- the desktop -----------------------------------------------------------------------
    def up(self):
        for tool in ("sway", "swaybg", "pipewire", "wireplumber", "dbus-daemon", PORTAL):
            if not shutil.which(tool):
                raise Skip(f"{tool} is not installed (scripts/install-deps installs it)")
        patched = os.path.join(PATCHED_PREFIX, "libexec", "xdg-desktop-portal-wlr")
        backend_bin = {"patched": patched, "cancel": patched, "stock": STOCK_BACKEND, "none": None}[self.backend]
        if backend_bin and not os.access(backend_bin, os.X_OK):
            raise Skip(f"{backend_bin} is missing (scripts/install-deps builds it)")
        if backend_bin:
            backend_bin = self.reachable(backend_bin)

        runtime = self._mkdir("run")
        home = self._mkdir("home")
        work = self._mkdir("work", mode=0o755)
        config = self._mkdir("home", "config")
        portals = self._mkdir("portals", mode=0o755)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": config,
            "XDG_DATA_HOME": self._mkdir("home", "data"),
            "XDG_STATE_HOME": self._mkdir("home", "state"),
            "XDG_CACHE_HOME": self._mkdir("home", "cache"),
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "sway",
            "LANG": "C.UTF-8",
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
            "WAYLAND_STACK_OUTPUT": OUTPUT,
            "WAYLAND_STACK_BACKEND": self.backend,
            "WAYLAND_STACK_LOGDIR": self.dir,
            "WAYLAND_STACK_WORKDIR": work,
        }
        # sway and the backend read files the test user must see
        sway_config = os.path.join(self.dir, "sway.conf")
        with open(sway_config, "w") as f:
            f.write(f"output {OUTPUT} mode {self.width}x{self.height} bg #000000 solid_color\n"
                    "default_border none\nxwayland disable\n")
        wlr_config = os.path.join(self.dir, "portal-wlr.conf")
        with open(wlr_config, "w") as f:
            if self.backend == "cancel":
                # The person closes the output chooser without choosing: it prints nothing.
                f.write("[screencast]\nchooser_type=simple\nchooser_cmd=true\nmax_fps=30\n")
            else:
                f.write(f"[screencast]\noutput_name={OUTPUT}\nchooser_type=none\nmax_fps=30\n")
        if backend_bin:
            shutil.copy(os.path.join(PATCHED_PREFIX, "share", "xdg-desktop-portal", "portals", "wlr.portal"),
                        portals)
        self.env["XDG_DESKTOP_PORTAL_DIR"] = portals

        bus = os.path.join(runtime, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        self.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--address=unix:path={bus}"])
        self.wait_for("the session bus", lambda: os.path.exists(bus))

        self.start("sway", ["sway", "-c", sway_config])
        self.wait_for("sway's sockets", lambda: glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
                      and glob.glob(os.path.join(runtime, "wayland-*[0-9]")))
        self.env["SWAYSOCK"] = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))[0]
        self.env["WAYLAND_DISPLAY"] = os.path.basename(
            sorted(p for p in glob.glob(os.path.join(runtime, "wayland-*")) if not p.endswith(".lock"))[0])

        self.start("pipewire", ["pipewire"])
        self.wait_for("PipeWire", lambda: os.path.exists(os.path.join(runtime, "pipewire-0")))
        self.start("wireplumber", ["wireplumber"])
        if backend_bin:
            self.start("backend", [backend_bin, "-c", wlr_config, "-l", "INFO"])
            self.wait_for("the ScreenCast backend", lambda: self.bus_has("org.freedesktop.impl.portal.desktop.wlr"))
        self.start("portal", [PORTAL, "--replace"])
        self.wait_for("the portal", lambda: self.bus_has("org.freedesktop.portal.Desktop"))
        # The first picture is on the output once swaybg has painted; a test paints its own.
        time.sleep(0.3)
        log(f"up: {self.width}x{self.height} {OUTPUT}, backend {self.backend}, logs in {self.dir}")

    def run(self, argv):
        env = dict(self.env)
        # For figures: the display side's processes, whose CPU a benchmark may count.
        env["WAYLAND_STACK_PIDS"] = " ".join(f"{name}={p.pid}" for name, p in self.procs)
        for key in ("LUMACAST_TEST_DEBUG", "GTEST_FILTER", "GTEST_COLOR"):
            if key in os.environ:
                env[key] = os.environ[key]
        if os.sep in argv[0]:  # relative to where we were started, not to the work directory
            argv = [self.reachable(argv[0])] + argv[1:]
        proc = subprocess.Popen(argv, env=env, preexec_fn=self._demote, cwd=self.env["WAYLAND_STACK_WORKDIR"])
        self.procs.append(("test", proc))
        return proc.wait()

    def down(self, keep_logs=False):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)  # its own group, made by _demote
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        if keep_logs:
            for name in ("backend", "portal", "sway", "pipewire", "wireplumber"):
                text = self.tail(name, int(os.environ.get("WAYLAND_STACK_LOG_LINES", "25")))
                if text:
                    log(f"--- {name} log ---\n{text}")
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--backend", choices=("patched", "cancel", "stock", "none"), default="patched")
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        ap.error("no command given")
    stack = Stack(args.backend, args.size)
    status = SKIP
    try:
        stack.up()
        status = stack.run(command)
    except Skip as e:
        log(f"SKIP: the Wayland desktop cannot start here: {e}")
    finally:
        stack.down(keep_logs=status not in (0, SKIP) or bool(os.environ.get("LUMACAST_TEST_DEBUG")))
    sys.exit(status)


if __name__ == "__main__":
    main()
