#!/usr/bin/python3
"""Cast slots against our own renderer as the remote screen: the renderer host runs in one network
namespace, the cast-slot driver in the other (LAN mode, codes that resolve without the cloud).
Checks what the slots report and what the renderer's action callback saw.

Usage: cast_renderer_test.py NET_CAST_DRIVER RENDERER_HOST WEBROOT
(PYTHONPATH must hold tests/integration/common.)"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

from lumacast_test import expect, finish
from netns_pair import CONTROL_IP, RENDERER_IP, NetnsPair, RendererHost
from screen_codes import hex_code, letter_code
from soap_client import Renderer

RENDERER_PORT = 49154  # inside the 17 ports a letter code can name
METADATA = "OS=Windows,metadata=object.item.webrtcp2p"
IDLE, CASTING = "开始投屏", "停止投屏"
UNKNOWN_ERROR = "未知错误,请尝试重启!"


class CastDriver:
    """net_cast_driver in the control namespace, fed one command at a time. Each command answers one
    line on standard error; the network code's diagnostics on standard output go to a file."""

    def __init__(self, pair, binary):
        self.console = tempfile.TemporaryFile("w+")
        self.proc = subprocess.Popen(["ip", "netns", "exec", pair.control_ns, os.path.abspath(binary)],
                                     stdin=subprocess.PIPE, stdout=self.console, stderr=subprocess.PIPE, bufsize=0)
        self.pending = b""

    def command(self, text, timeout=15):
        self.proc.stdin.write((text + "\n").encode())
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.proc.stderr], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(self.proc.stderr.fileno(), 4096) if ready else b""
            if not chunk:
                raise AssertionError("net_cast_driver gave no answer to %r (got %r)" % (text, self.pending))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        line = line.decode()
        print("  driver: " + line, flush=True)
        return line

    def press(self, slot, code=""):
        """The slot's answer as a dict: casting, error, button, remote, text."""
        line = self.command("press %d %s" % (slot, code))
        match = re.match(r"slot (\d) casting=(\d) error=(-?\d+) seconds=\S+ button=(\S+) remote=(\S+) text=(.*)$",
                         line)
        if not match:
            raise AssertionError("unexpected driver answer %r" % line)
        return dict(zip(("slot", "casting", "error", "button", "remote", "text"), match.groups()))

    def console_text(self):
        self.console.seek(0)
        return self.console.read()

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def host_lines(host, needle, count, timeout=10):
    """The renderer host's output lines containing needle, once there are count of them (or at the
    time-out, with what there is)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and sum(needle in line for line in host.lines) < count:
        host.read_available(0.2)
    return [line for line in host.lines if needle in line]


# Runs in the control namespace: withdraws the driver's own authorization (Enable 0), then
# authorizes COUNT other addresses through SetDeviceAuthorization; prints how many were accepted.
FILL_REGISTRY = r'''
import http.client, sys
from soap_client import ENVELOPE, SERVICE_TYPES
host, port, token, own, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
service = SERVICE_TYPES["ConnectionManager"]
devices = [(own, 0)] + [("10.99.%d.%d" % (i // 250, i % 250 + 1), 1) for i in range(count)]
accepted = 0
for device, enable in devices:
    body = ENVELOPE % ('<u:SetDeviceAuthorization xmlns:u="%s"><DeviceIP>%s</DeviceIP><Token>%s</Token>'
                       '<Enable>%d</Enable></u:SetDeviceAuthorization>' % (service, device, token, enable))
    connection = http.client.HTTPConnection(host, port, timeout=5)
    connection.request("POST", "/_urn:schemas-upnp-org:service:ConnectionManager_control", body.encode(),
                       {"Content-Type": 'text/xml; charset="utf-8"',
                        "SOAPACTION": '"%s#SetDeviceAuthorization"' % service})
    accepted += connection.getresponse().status == 200
    connection.close()
print(accepted)
'''
REGISTRY_SIZE = 1024  # the renderer's bound on authorized addresses: a full registry refuses new ones


def expect_casting(answer, what):
    expect(answer["casting"] == "1" and answer["error"] == "0" and answer["button"] == CASTING
           and answer["remote"] == "%s:%d" % (RENDERER_IP, RENDERER_PORT) and answer["text"] == "", what, answer)


def expect_idle(answer, error, text, what):
    expect(answer["casting"] == "0" and answer["error"] == str(error) and answer["button"] == IDLE
           and answer["text"] == text, what, answer)


def main():
    driver_binary, host_binary, webroot = sys.argv[1:4]
    with NetnsPair("k") as pair, CastDriver(pair, driver_binary) as driver, \
            RendererHost(pair, host_binary, webroot, port=RENDERER_PORT) as host:
        assert host.start == 0 and host.port == RENDERER_PORT, "renderer start failed: %s" % host.lines
        export = driver.command("export " + RENDERER_IP)
        expect(export == "export " + CONTROL_IP, "the export address towards the renderer is the driver's own", export)
        uri = "%s:1988" % CONTROL_IP
        stream = "webrtc://%s/live/livestream" % uri

        # Slot 1 with the letter code: authorize with the renderer's token, then hand over the stream.
        expect_casting(driver.press(1, letter_code(RENDERER_IP, RENDERER_PORT)), "slot 1 casts to the letter code")
        authorized = host_lines(host, "callback code=28 ", 1)
        expect(authorized == ["callback code=28 count=1 dmcip=" + CONTROL_IP],
               "the renderer accepted SetAuthorization from the driver's address", authorized)
        transport = "callback code=11 count=7 dmcip=%s CurrentURI=%s CurrentURIMetaData=%s CurrentURILength=%d " \
                    "CurrentURIMetaDataLength=%d instanceid= Position=" % (CONTROL_IP, uri, METADATA, len(uri),
                                                                         len(METADATA))
        expect(host_lines(host, "callback code=11 ", 1) == [transport],
               "SetAVTransportURI reached the callback with the stream offer", host.lines)
        expect(host_lines(host, "url=", 1) == ["DMR_ACTION_AVT_SETAVTRANSPORTURI url=" + stream],
               "the renderer's callback reports " + stream, host.lines)
        console = driver.console_text()
        # The token is read, and printed masked: only its first three characters.
        expect("token=[%s***]" % host.token[:3] in console and host.token not in console,
               "the slot read the renderer's token and printed it masked", console)
        media = Renderer(pair, RENDERER_IP, RENDERER_PORT).action("AVTransport", "GetMediaInfo", [("InstanceID", "0")])
        expect(media.element("CurrentURI") == uri and media.element("CurrentURIMetaData") == METADATA,
               "the renderer's AVTransportURI holds the stream offer", media)

        # Slot 2 with the hex form of the same screen; then both stop, slot 1 after its code changed.
        expect_casting(driver.press(2, hex_code(RENDERER_IP, RENDERER_PORT)), "slot 2 casts to the same screen")
        expect(len(host_lines(host, "url=" + stream, 2)) == 2, "the renderer saw the second stream offer", host.lines)
        expect_idle(driver.press(1, "changed text"), 0, "", "a second press stops slot 1")
        expect_idle(driver.press(2), 0, "", "a second press stops slot 2")
        stops = host_lines(host, "callback code=13 ", 2)
        expect(stops == ["callback code=13 count=3 dmcip=%s Type=1 instanceid=" % CONTROL_IP] * 2,
               "each stop reached the renderer's callback", stops)
        expect(len(host_lines(host, "] DMR_ACTION_AVT_STOP", 2)) == 2, "the application callback logged both stops",
               host.lines)

        # Slot 3 casts through what follows.
        expect_casting(driver.press(3, letter_code(RENDERER_IP, RENDERER_PORT)), "slot 3 casts")

        # A renderer whose authorization registry is full refuses the slot's SetAuthorization: 107,
        # and nothing is handed over.
        filled = pair.in_control("/usr/bin/python3", "-c", FILL_REGISTRY, RENDERER_IP, str(RENDERER_PORT), host.token,
                                 CONTROL_IP, str(REGISTRY_SIZE))
        expect(filled.stdout.strip() == str(REGISTRY_SIZE + 1), "the registry took %d other addresses" % REGISTRY_SIZE,
               filled)
        expect_idle(driver.press(5, letter_code(RENDERER_IP, RENDERER_PORT)), 107, "Error:107  设置认证失败!",
                    "a refused SetAuthorization: 107, slot idle")
        expect(len(host_lines(host, "callback code=28 ", 4, timeout=0.5)) == 3
               and len(host_lines(host, "callback code=11 ", 4, timeout=0)) == 3,
               "the refused slot neither authorized itself nor handed over its stream", host.lines)

        # The remote screen goes away while slot 3 casts: the stop still leaves the slot idle without a
        # message, and the next start fails with the unknown-error text.
        host.close()
        expect(host.lines[-1:] == ["stopped"], "the renderer stopped", host.lines[-5:])
        expect_idle(driver.press(3, "anything"), 0, "", "stopping a cast to a stopped renderer still goes idle")
        expect_idle(driver.press(3, letter_code(RENDERER_IP, RENDERER_PORT)), -1, UNKNOWN_ERROR,
                    "a stopped renderer: the unknown-error text, slot idle")
        expect_idle(driver.press(4, "%s:%d" % (RENDERER_IP, RENDERER_PORT)), -1, UNKNOWN_ERROR,
                    "the same through the address-and-port form")
        expect(len(host_lines(host, "callback code=13 ", 3, timeout=0)) == 2, "no stop reached the stopped renderer")
    finish()


if __name__ == "__main__":
    # A termination unwinds like a failure, so the namespaces and the children go away too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    main()
