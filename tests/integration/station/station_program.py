"""The program `lumacast --headless` in the station's namespace of a StationEnv (see
../engine/station_env.py): a fresh run directory with ./web from the web root, lumacast.ini and
rill_config.ini, a default route towards the viewer's side (so that the export address is found as
on a LAN), and helpers to read what the program printed.

    with StationEnv(work) as env:
        station = StationProgram(env, binary, webroot)
        station.start(ini="[settings]\\n")
        url = station.wait_for_live_view(20)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))

from station_env import StationEnv, fail  # noqa: E402,F401

class Phone:
    """phone_viewer.js in the viewer's namespace: one JSON answer per command; an answer that
    reports an error fails the test."""

    def __init__(self, env, modules=None):
        modules = modules or env.playwright_modules()
        self.proc = env.start(env.in_viewer("node", os.path.join(HERE, "phone_viewer.js")), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=dict(os.environ, NODE_PATH=modules))

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            fail("the phone's browser ended while answering %r" % line)
        result = json.loads(answer)
        if "error" in result:
            fail("phone: %s: %s" % (line, result))
        return result


STATUS_LINE = re.compile(r"could not start its receiver service \(status (\d+)\)")


class StationProgram:
    def __init__(self, env, binary, webroot):
        self.env, self.binary, self.webroot = env, os.path.abspath(binary), webroot
        self.run_dir = os.path.join(env.run_dir, "station")
        self.proc = None
        self.log_path = None
        self.runs = 0
        os.makedirs(self.run_dir, exist_ok=True)
        subprocess.run(env.in_station("ip", "route", "add", "default", "via", env.viewer_ip), check=True)

    def start(self, ini="", config="[sys]\nlogLevel=2\n", headless=True):
        """Starts the program in its run directory (./web refreshed from the web root); with
        headless False it shows its window on the environment's display."""
        shutil.rmtree(os.path.join(self.run_dir, "web"), ignore_errors=True)
        shutil.copytree(self.webroot, os.path.join(self.run_dir, "web"))
        with open(os.path.join(self.run_dir, "lumacast.ini"), "w") as f:
            f.write(ini)
        self.runs += 1
        self.log_path = os.path.join(self.env.run_dir, "lumacast-%d.log" % self.runs)
        env = dict(os.environ)
        if self.env.display:
            env["DISPLAY"] = self.env.display
        else:
            env.pop("DISPLAY", None)
        if self.env.pulse_runtime:
            env["XDG_RUNTIME_DIR"] = self.env.pulse_runtime
        self.log = open(self.log_path, "w")
        with open(os.path.join(self.run_dir, "rill_config.ini"), "w") as f:
            f.write(config)
        args = ["--headless"] if headless else []
        self.proc = self.env.start(self.env.in_station(self.binary, *args), cwd=self.run_dir,
                                   stdout=self.log, stderr=subprocess.STDOUT, env=env)
        return self.proc

    def output(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, timeout):
        """The first match of the regular expression in the program's output, or None."""
        deadline = time.time() + timeout
        while True:
            match = re.search(pattern, self.output())
            if match or time.time() >= deadline or self.proc.poll() is not None:
                return match
            time.sleep(0.1)

    def wait_for_result(self, timeout=30):
        """("url", live-view URL) after a successful start, ("status", code) after a failed one."""
        match = self.wait_for(r"live view: (\S+)|could not start its receiver service \(status (\d+)\)", timeout)
        if not match:
            fail("the program reported no result within %d s; output:\n%s" % (timeout, self.output()[-3000:]))
        return ("url", match.group(1)) if match.group(1) else ("status", int(match.group(2)))

    def stop(self, timeout=20):
        """SIGTERM; the exit code (fails the test when the program does not end)."""
        self.proc.terminate()
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("the program did not stop within %d s of SIGTERM" % timeout)
        self.log.close()
        return self.proc.returncode

    def web_files(self):
        return sorted(os.listdir(os.path.join(self.run_dir, "web")))

    def fetch_from_viewer(self, url, path):
        """Downloads url from the viewer's namespace into path; curl's exit code."""
        return subprocess.run(self.env.in_viewer("curl", "-s", "-f", "--max-time", "10", "-o", path, url)).returncode


def zbar(path):
    out = subprocess.run(["zbarimg", "--quiet", "--raw", path], capture_output=True, text=True)
    return out.stdout.strip()
