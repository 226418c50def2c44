#!/usr/bin/python3
"""Cast slot 1 of the real window against our own renderer: renderer_host runs in one network
namespace, the window (window_cast_driver under Xvfb) in the other, whose default route points at
the renderer's side so that the export address is the window's veth address. A press casts, a
second press stops, a code of no accepted form shows its message, and a remote that accepts the
connection but never answers leaves the window's event loop turning (and ends with no token, 106).

Usage: test_window_cast.py WINDOW_CAST_DRIVER RENDERER_HOST WEBROOT
(PYTHONPATH must hold tests/integration/common and tests/integration/net.)"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

from lumacast_test import end_process, expect, fail, fill_run_dir, finish
from netns_pair import CONTROL_IP, RENDERER_IP, NetnsPair, RendererHost
from screen_codes import letter_code

RENDERER_PORT = 49154  # inside the 17 ports a letter code can name
SILENT_PORT = 49155  # a listener that accepts and never answers
METADATA = "OS=Windows,metadata=object.item.webrtcp2p"
IDLE, CASTING = "开始投屏", "停止投屏"

# Accepts connections and keeps them open without a word, until its input closes.
SILENT_LISTENER = r'''
import socket, sys, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(8)
held = []
threading.Thread(target=lambda: [held.append(s.accept()) for _ in iter(int, 1)], daemon=True).start()
print("listening", flush=True)
sys.stdin.read()
'''


def parse(line):
    """A driver answer as a dict (status is the rest of the line)."""
    head, _, status = line.partition(" status=")
    fields = dict(part.split("=", 1) for part in head.split()[2:])
    fields["status"] = status
    return fields


def main():
    driver, host_binary, webroot = (os.path.abspath(a) for a in sys.argv[1:4])
    work = tempfile.mkdtemp(prefix="window-cast-")
    silent = None
    try:
        with NetnsPair("w") as pair, RendererHost(pair, host_binary, webroot, port=RENDERER_PORT) as host:
            assert host.start == 0, "renderer start failed: %s" % host.lines
            subprocess.run(["ip", "-n", pair.control_ns, "route", "add", "default", "via", RENDERER_IP], check=True)
            silent = subprocess.Popen(pair.in_a("/usr/bin/python3", "-c", SILENT_LISTENER, RENDERER_IP, str(SILENT_PORT)),
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            assert silent.stdout.readline().strip() == "listening", "the silent listener did not start"

            run = fill_run_dir(os.path.join(work, "run"), webroot, config="[sys]\nlogLevel=2\n")
            runtime = os.path.join(work, "runtime")
            os.makedirs(runtime, mode=0o700)
            env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=runtime, HOME=work)
            env.pop("DISPLAY", None)
            code = letter_code(RENDERER_IP, RENDERER_PORT)
            presses = [code, "-", "abc12345", letter_code(RENDERER_IP, SILENT_PORT)]
            result = subprocess.run(pair.in_b("xvfb-run", "-a", "-s", "-screen 0 1280x800x24", driver, *presses),
                                    cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                    timeout=150)
            lines = [line for line in result.stderr.splitlines() if line.startswith(("press", "service", "slot"))]
            print("\n".join("  driver: " + line for line in lines), flush=True)
            answers = [parse(line) for line in lines if line.startswith("press")]
            expect(result.returncode == 0 and len(answers) == len(presses), "the driver pressed %d times" % len(presses),
                   result.stderr[-3000:])
            if len(answers) != len(presses):
                fail("cannot go on")
            cast, stop, wrong, hanging = answers
            host.read_available(1.0)  # what the renderer's callback printed meanwhile

            uri = "%s:1988" % CONTROL_IP
            expect(cast["button"] == CASTING and cast["casting_style"] == "1" and cast["status"] == "",
                   "a press casts: the button says 停止投屏 in its casting look", cast)
            transport = [line for line in host.lines if line.startswith("callback code=11 ")]
            expect(len(transport) == 1 and "dmcip=%s CurrentURI=%s CurrentURIMetaData=%s " % (CONTROL_IP, uri, METADATA)
                   in transport[0], "the renderer got SetAVTransportURI with the export address:1988 and the metadata",
                   host.lines)
            expect(stop["button"] == IDLE and stop["casting_style"] == "0" and stop["status"] == "",
                   "a second press stops: the button is back to 开始投屏", stop)
            expect(sum(line.startswith("callback code=13 ") for line in host.lines) == 1,
                   "Stop reached the renderer", host.lines)
            expect(wrong["status"] == "Error:105  投屏码错误!" and wrong["button"] == IDLE,
                   "a code of no accepted form shows Error:105", wrong)
            expect(sum(line.startswith("callback code=11 ") for line in host.lines) == 1,
                   "nothing else was handed to the renderer", host.lines)

            # The silent remote: the press takes seconds, the GUI thread keeps turning meanwhile.
            print("  silent remote: %s s, %s timer ticks" % (hanging["seconds"], hanging["ticks"]), flush=True)
            expect(hanging["busy_after_click"] == "1", "the click returns while the slot's sequence runs", hanging)
            expect(float(hanging["seconds"]) >= 1.0 and int(hanging["ticks"]) >= 10,
                   "the 50 ms timer kept firing while the remote did not answer", hanging)
            # A remote that never answers gives no token: 106.
            expect(hanging["status"] == "Error:106  获取token失败,检查网络!" and hanging["button"] == IDLE,
                   "the silent remote ends with the no-token text, slot idle", hanging)
    finally:
        if silent is not None:
            silent.stdin.close()
            end_process(silent, sig=None)
        shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    # A termination unwinds like a failure, so the namespaces and the children go away too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    main()
