"""Two network namespaces joined by a veth pair: the renderer on 10.213.6.1, the control point on
10.213.6.2, with a multicast route for SSDP. Names carry the process id; everything is removed on
exit, also after a failure."""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

RENDERER_IP = "10.213.6.1"
CONTROL_IP = "10.213.6.2"


def run(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


class NetnsPair:
    def __init__(self, tag):
        suffix = "%d%s" % (os.getpid() % 100000, tag)
        self.renderer_ns = "lcrr" + suffix
        self.control_ns = "lcrc" + suffix
        self.renderer_if = "lvr" + suffix
        self.control_if = "lvc" + suffix

    def __enter__(self):
        try:
            run("ip", "netns", "add", self.renderer_ns)
            run("ip", "netns", "add", self.control_ns)
            # pupnp binds the interface's IPv6 link-local address too: skip duplicate address
            # detection so that the address is usable at once, not tentative for a few seconds.
            for ns in (self.renderer_ns, self.control_ns):
                run("ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0")
            run("ip", "link", "add", self.renderer_if, "netns", self.renderer_ns, "type", "veth",
                "peer", "name", self.control_if, "netns", self.control_ns)
            for ns, dev, ip in ((self.renderer_ns, self.renderer_if, RENDERER_IP),
                                (self.control_ns, self.control_if, CONTROL_IP)):
                run("ip", "-n", ns, "addr", "add", ip + "/24", "dev", dev)
                run("ip", "-n", ns, "link", "set", dev, "up")
                run("ip", "-n", ns, "link", "set", "lo", "up")
                run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", dev)
        except subprocess.CalledProcessError as error:
            self.__exit__(None, None, None)
            sys.exit("cannot build the test namespaces (root needed): %s %s" % (error.cmd, error.stderr))
        return self

    def __exit__(self, *exc):
        for ns in (self.renderer_ns, self.control_ns):
            run("ip", "netns", "del", ns, check=False)
        return False

    def in_control(self, *args, **kwargs):
        return subprocess.run(["ip", "netns", "exec", self.control_ns] + list(args),
                              capture_output=True, text=True, timeout=kwargs.pop("timeout", 30), **kwargs)


def host_environment():
    """The asan build of the host checks for leaks at exit, minus pupnp's own."""
    env = dict(os.environ)
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    env["LSAN_OPTIONS"] = ("suppressions=%s:" % suppressions) + env.get("LSAN_OPTIONS", "")
    return env


class RendererHost:
    """renderer_host started in the renderer namespace, in a fresh working directory holding ./web."""

    def __init__(self, pair, host_binary, webroot, address=RENDERER_IP, port=0, extra=()):
        self.workdir = tempfile.mkdtemp(prefix="renderer-host-")
        shutil.copytree(webroot, os.path.join(self.workdir, "web"))
        self.proc = subprocess.Popen(["ip", "netns", "exec", pair.renderer_ns, os.path.abspath(host_binary), address,
                                      str(port)] + list(extra),
                                     cwd=self.workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, bufsize=0, env=host_environment())
        self.fd = self.proc.stdout.fileno()
        self.pending = ""
        self.lines = []
        try:
            first = self.wait_for("start=", 20)
        except BaseException:
            self.close()
            raise
        fields = dict(part.split("=", 1) for part in first.split())
        self.start = int(fields["start"])
        self.port = int(fields["port"])
        self.reported_port = int(fields.get("reported", -1))  # KAVOMediaRenderGetPort: the port plus one
        self.token = fields.get("token", "")
        self.uuid = fields.get("uuid", "")

    def _read_chunk(self, deadline):
        """Reads what the host wrote (unbuffered, so select() sees every byte). False at the deadline
        or at the end of its output."""
        ready, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            return False
        data = os.read(self.fd, 65536)
        if not data:
            return False
        self.pending += data.decode(errors="replace")
        *complete, self.pending = self.pending.split("\n")
        self.lines.extend(complete)
        return True

    def read_available(self, timeout):
        """Collects output lines for timeout seconds (stops early at the end of the output)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self._read_chunk(deadline):
            pass

    def wait_for(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                if line.startswith(prefix):
                    return line
            if time.monotonic() >= deadline or not self._read_chunk(deadline):
                break
        raise AssertionError("renderer_host printed no %r line; output so far:\n%s" % (prefix, "\n".join(self.lines)))

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        """Stops the host (end of its input) and collects the rest of its output."""
        try:
            if self.proc.poll() is None:
                self.proc.stdin.close()
                self.read_available(15)
                self.proc.wait(timeout=15)
            else:
                self.read_available(0.5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        finally:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        self.close()
        if exc_type is None:
            # A clean stop, and no sanitizer report (the asan build of the host checks leaks here).
            report = [line for line in self.lines if "Sanitizer" in line or "runtime error" in line]
            assert self.proc.returncode == 0 and not report, \
                "renderer_host ended with %s:\n%s" % (self.proc.returncode, "\n".join(self.lines[-40:]))
        return False
