"""Two network namespaces joined by a veth pair: the renderer on 10.213.6.1, the control point on
10.213.6.2, with a multicast route for SSDP (see lumacast_test.NamespacePair), and renderer_host
started in the renderer's namespace."""

import os
import select
import shutil
import subprocess
import tempfile
import time

from lumacast_test import NamespacePair, fill_run_dir

RENDERER_IP = "10.213.6.1"
CONTROL_IP = "10.213.6.2"


class NetnsPair(NamespacePair):
    def __init__(self, tag):
        super().__init__(("rr", "rc"), tag=tag, subnet=6)
        self.renderer_ns, self.control_ns = self.ns_a, self.ns_b
        self.renderer_if, self.control_if = self.veth_a, self.veth_b

    def in_control(self, *args, **kwargs):
        return subprocess.run(self.in_b(*args), capture_output=True, text=True, timeout=kwargs.pop("timeout", 30),
                              **kwargs)


def host_environment():
    """The asan build of the host checks for leaks at exit, minus pupnp's own."""
    env = dict(os.environ)
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    env["LSAN_OPTIONS"] = ("suppressions=%s:" % suppressions) + env.get("LSAN_OPTIONS", "")
    return env


class RendererHost:
    """renderer_host started in the renderer namespace, in a fresh working directory holding ./web."""

    def __init__(self, pair, host_binary, webroot, address=RENDERER_IP, port=0, extra=()):
        self.workdir = fill_run_dir(tempfile.mkdtemp(prefix="renderer-host-"), webroot)
        self.proc = subprocess.Popen(pair.in_a(os.path.abspath(host_binary), address, str(port), *extra),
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
