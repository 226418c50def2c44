#!/usr/bin/python3
"""One running window per executable name: `lumacast` on an Xvfb desktop with a window manager,
inside a network namespace of its own that has only loopback (the receiver service reaches no
network). A second start hands over and exits 0, raising and restoring the first window; a copy
under another file name runs beside it; after a SIGKILL of the first, the next start clears the
stale server name and becomes the first instance. Without XDG_RUNTIME_DIR the server name lies in
the temporary directory that every user shares: it is the user's own there, and another user's
listener at the shared name or at this user's is never taken for the first instance.

Usage: test_single_instance.py LUMACAST_BINARY WORK_DIR"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from lumacast_test import Namespaces, end_process, expect, finish, wait_until


class Desktop:
    """A loopback-only namespace holding Xvfb and openbox; processes started in it are ended by pid."""

    def __init__(self, work):
        # A second loopback-only namespace: a program there has its own engine ports (1988) and
        # shares only the display and the runtime directory with the first.
        self.spaces = Namespaces("wi", "wj")
        self.ns, self.ns2 = self.spaces.names["wi"], self.spaces.names["wj"]
        self.work = work
        self.procs = []
        self.runtime = os.path.join(work, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(os.path.join(work, "config"))
        self.display = None

    def __enter__(self):
        self.spaces.__enter__()
        try:
            read_fd, write_fd = os.pipe()
            self.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                        "-noreset"], pass_fds=(write_fd,))
            os.close(write_fd)
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
            os.close(read_fd)
            self.display = ":" + number.decode().strip()
            self.start(["openbox", "--sm-disable"])
            if not wait_until(lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 10):
                raise RuntimeError("openbox did not start")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            end_process(p, sig=signal.SIGKILL)
        self.spaces.close()
        return False

    def inside(self, *cmd, ns=None):
        return ["ip", "netns", "exec", ns or self.ns] + list(cmd)

    def env(self, runtime=True):
        """The programs' environment; without runtime, no XDG_RUNTIME_DIR and a temporary directory
        of the test's own (TMPDIR) standing for /tmp."""
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                   HOME=self.work)
        env.pop("XDG_CURRENT_DESKTOP", None)
        if not runtime:
            env.pop("XDG_RUNTIME_DIR")
            env["TMPDIR"] = self.shared_tmp()
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def shared_tmp(self):
        """A directory like /tmp: every user may write into it, each only remove their own."""
        path = os.path.join(self.work, "tmp")
        if not os.path.isdir(path):
            os.makedirs(path)
            os.chmod(path, 0o1777)
            os.chmod(self.work, 0o755)  # another user reaches it
        return path

    def start(self, cmd, cwd=None, log=None, ns=None, runtime=True, **kw):
        out = open(log, "w") if log else subprocess.DEVNULL
        p = subprocess.Popen(self.inside(*cmd, ns=ns), cwd=cwd, env=self.env(runtime), stdout=out,
                             stderr=subprocess.STDOUT, **kw)
        self.procs.append(p)
        return p

    def x(self, *cmd):
        return subprocess.run(list(cmd), env=self.env(), capture_output=True, text=True).stdout

    # --- windows -------------------------------------------------------------------------------
    def windows_of(self, proc):
        """The top-level windows named "Lumacast" that belong to the process (ip netns exec execs it,
        so the pid is the program's own)."""
        out = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(proc.pid), "--name", "^Lumacast$")
        return [int(w) for w in out.split()]

    def any_window_of(self, proc):
        out = self.x("xdotool", "search", "--all", "--pid", str(proc.pid), "--name", "^Lumacast$")
        return [int(w) for w in out.split()]

    def state(self, wid):
        """(WM_STATE text, map state) of a window, e.g. ("Normal", "IsViewable")."""
        wm_state = self.x("xprop", "-id", str(wid), "WM_STATE")
        map_state = [line.split(":", 1)[1].strip() for line in self.x("xwininfo", "-id", str(wid)).splitlines()
                     if "Map State:" in line]
        wm = "Iconic" if "Iconic" in wm_state else "Normal" if "Normal" in wm_state else wm_state.strip()
        return wm, (map_state[0] if map_state else "")

    def top_window(self):
        stacking = self.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING").split("#")[-1]
        ids = [int(w.strip(), 16) for w in stacking.split(",") if w.strip()]
        return ids[-1] if ids else None


def run_dir(work, name):
    path = os.path.join(work, name)
    os.makedirs(os.path.join(path, "web"), exist_ok=True)
    with open(os.path.join(path, "rill_config.ini"), "w") as f:
        f.write("[sys]\nlogLevel=2\n")
    return path


def start_program(desktop, binary, name, ns=None, args=(), runtime=True):
    return desktop.start([binary] + list(args), cwd=run_dir(desktop.work, name),
                         log=os.path.join(desktop.work, name + ".log"), ns=ns, runtime=runtime)


# Another user's program: listens at each path given (its own socket files in the shared directory)
# and writes what any connection sends it into the file named first, until it is ended.
SQUATTER = r"""
import os, select, socket, sys
record, paths = sys.argv[1], sys.argv[2:]
servers = []
for path in paths:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    os.chmod(path, 0o777)
    s.listen(8)
    servers.append(s)
print("listening", flush=True)
while True:
    for s in select.select(servers, [], [])[0]:
        conn, _ = s.accept()
        conn.settimeout(2)
        try:
            data = conn.recv(4096)
        except OSError:
            data = b""
        with open(record, "ab") as f:
            f.write(b"connection: " + data + b"\n")
        conn.close()
"""


def without_runtime_dir(desktop, binary):
    """The temporary directory instead of XDG_RUNTIME_DIR, with another user (nobody) listening
    at the shared name and at the name this user's program uses."""
    tmp = desktop.shared_tmp()
    name = os.path.basename(binary)
    own = os.path.join(tmp, "%s-%d" % (name, os.getuid()))
    record = os.path.join(tmp, "squatter.log")
    squatter = subprocess.Popen(desktop.inside("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               "/usr/bin/python3", "-c", SQUATTER, record, os.path.join(tmp, name),
                                               own), stdout=subprocess.PIPE, text=True)
    desktop.procs.append(squatter)
    if squatter.stdout.readline().strip() != "listening":
        expect(False, "another user's program listens at the shared name and at this user's")
        return
    first = start_program(desktop, binary, "tmp-first", args=["private-notes.txt"], runtime=False)
    expect(len(wait_until(lambda: desktop.windows_of(first), 20)) == 1 and first.poll() is None,
           "with another user's listener at both names, a start still becomes the first instance",
           "exit code %s" % first.poll())
    received = open(record).read() if os.path.exists(record) else ""
    expect("private-notes" not in received, "the other user's listener got nothing of the start", received)
    squatter.kill()
    squatter.wait()
    expect(wait_until(lambda: os.path.exists(own) and os.stat(own).st_uid == os.getuid(), 5) or False,
           "the first instance listens at a name of its user's own", own)
    second = start_program(desktop, binary, "tmp-second", runtime=False)
    try:
        second.wait(timeout=15)
    except subprocess.TimeoutExpired:
        pass
    expect(second.returncode == 0 and first.poll() is None and not desktop.any_window_of(second),
           "without XDG_RUNTIME_DIR a second start hands over to the first and exits 0", second.returncode)
    first.send_signal(signal.SIGTERM)
    try:
        first.wait(timeout=20)
    except subprocess.TimeoutExpired:
        first.kill()


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="window-single-", dir=sys.argv[2] if len(sys.argv) > 2 else None)
    try:
        with Desktop(work) as desktop:
            server = os.path.join(desktop.runtime, os.path.basename(binary))
            first = start_program(desktop, binary, "first")
            windows = wait_until(lambda: desktop.windows_of(first), 20)
            expect(len(windows) == 1, "the first instance shows its window", windows)
            expect(wait_until(lambda: os.path.exists(server), 5), "its server name lies in XDG_RUNTIME_DIR", server)
            wid = windows[0]

            # Minimised, and another window on top of it.
            subprocess.run(["xdotool", "windowminimize", str(wid)], env=desktop.env())
            expect(wait_until(lambda: desktop.state(wid) == ("Iconic", "IsUnMapped"), 5) or False,
                   "the window is minimised", desktop.state(wid))
            cover = desktop.start(["xlogo", "-geometry", "1280x800+0+0"])
            wait_until(lambda: desktop.top_window() not in (None, wid), 5)

            started = time.monotonic()
            # With an argument (a file manager's "open with"): ignored, as without it.
            second = start_program(desktop, binary, "second", args=["notes.txt"])
            try:
                second.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
            seconds = time.monotonic() - started
            print("  second instance ended after %.2f s" % seconds, flush=True)
            expect(second.returncode == 0 and seconds < 3, "a second start exits 0 at once",
                   "code %s after %.2f s" % (second.returncode, seconds))
            expect(not desktop.any_window_of(second), "the second start showed no window")
            expect(wait_until(lambda: desktop.state(wid) == ("Normal", "IsViewable"), 5) or False,
                   "the first window is restored", desktop.state(wid))
            expect(wait_until(lambda: desktop.top_window() == wid, 5), "and raised above the other window",
                   desktop.top_window())
            expect(first.poll() is None, "the first instance runs on")
            cover.kill()

            # The same program under another file name is another application (started in the
            # second namespace, where the engine's port is free).
            copy = os.path.join(work, "lumacast-copy")
            shutil.copy2(binary, copy)
            other = start_program(desktop, copy, "copy", ns=desktop.ns2)
            expect(len(wait_until(lambda: desktop.windows_of(other), 20)) == 1,
                   "a copy under another name shows its own window", desktop.x("xdotool", "search", "--name", "Lumacast"))
            expect(other.poll() is None and first.poll() is None, "both run side by side")
            other.send_signal(signal.SIGTERM)
            try:
                other.wait(timeout=20)
            except subprocess.TimeoutExpired:
                other.kill()
            expect(other.returncode == 0, "the copy ends cleanly on SIGTERM", other.returncode)

            # A crash leaves the server name behind; the next start removes it and is the first.
            first.kill()
            first.wait()
            expect(os.path.exists(server), "a killed first instance leaves its server name")
            third = start_program(desktop, binary, "third", args=["--no-such-option", "a file.png"])
            expect(len(wait_until(lambda: desktop.windows_of(third), 20)) == 1,
                   "after the crash a new start, with arguments it ignores, shows its window")
            time.sleep(0.5)
            expect(third.poll() is None, "and keeps running")
            fourth = start_program(desktop, binary, "fourth")
            try:
                fourth.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
            expect(fourth.returncode == 0 and third.poll() is None,
                   "the new first instance listens: another start hands over to it", fourth.returncode)
            third.send_signal(signal.SIGTERM)
            third.wait(timeout=20)

            without_runtime_dir(desktop, binary)
    finally:
        if not os.environ.get("LUMACAST_KEEP_TEST_DIRS"):
            shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    main()
