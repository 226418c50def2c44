#!/usr/bin/python3
"""Casting across two network namespaces: the cast-slot driver in one, remote screens in the other
(a stand-in renderer of the family, and gmediarender as a foreign renderer without the
authorization service). Usage: cast_test.py DRIVER FAKE_RENDERER"""
import re
import subprocess
import sys
import time

from lumacast_test import NamespacePair, end_process, expect, fail, finish
from screen_codes import letter_code

DRIVER, FAKE_RENDERER = sys.argv[1], sys.argv[2]
PAIR = NamespacePair(("na", "nb"))
NS_A, NS_B, VETH_B = PAIR.ns_a, PAIR.ns_b, PAIR.veth_b
IP_A, IP_B = PAIR.ip_a, PAIR.ip_b
IP_NOBODY = PAIR.net + ".3"
FAMILY_PORT, GMR_PORT = 49155, 49500

children = []


def wait_listening(ns, port, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        out = subprocess.run(PAIR.inside(ns, "ss", "-ltnH", "sport = :%d" % port),
                             capture_output=True, text=True).stdout
        if out.strip():
            return True
        time.sleep(0.2)
    return False


def main():
    family_log = open("fake_family_renderer.log", "w+")
    family = subprocess.Popen(PAIR.in_b("/usr/bin/python3", FAKE_RENDERER, IP_B, str(FAMILY_PORT)),
                              stdout=family_log, stderr=subprocess.STDOUT)
    children.append(family)
    gmr_log = open("gmediarender.log", "w+")
    gmr = subprocess.Popen(PAIR.in_b("gmediarender", "-I", VETH_B, "-p", str(GMR_PORT), "-f", "lumacast-test",
                                     "--gstout-audiosink", "fakesink", "--gstout-videosink", "fakesink"),
                           stdout=gmr_log, stderr=subprocess.STDOUT)
    children.append(gmr)
    if not wait_listening(NS_B, FAMILY_PORT) or not wait_listening(NS_B, GMR_PORT):
        fail("a remote renderer did not start (see fake_family_renderer.log, gmediarender.log)")

    # LAN mode: the export address is the local end of the route towards a public address.
    no_route = subprocess.run(PAIR.in_a(DRIVER), input="export-lan\n", capture_output=True, text=True, timeout=30)
    expect(no_route.stderr.strip() == "export-lan -", "LAN mode without a default route: no export address")
    subprocess.run(["ip", "-n", NS_A, "route", "add", "default", "via", IP_B], check=True)

    code = letter_code(IP_B, FAMILY_PORT)
    commands = [
        "export-lan",
        "netname",                                           # a veth is a virtual adapter
        "export " + IP_B,
        "press 1 " + code,                                   # letter code of the family renderer
        "press 2 %s:%d" % (IP_B, FAMILY_PORT),               # a second slot to the same screen
        "press 1 changed text",                              # stop goes to the address of the start
        "press 2",
        "press 3 %s:%d" % (IP_B, GMR_PORT),                  # foreign renderer: no token
        "press 4 %s:49152" % IP_NOBODY,                      # nobody answers ARP: connect time-out
        "press 5",                                           # empty box
    ]
    driver = subprocess.run(PAIR.in_a(DRIVER), input="\n".join(commands) + "\n",
                            capture_output=True, text=True, timeout=60)
    lines = driver.stderr.splitlines()
    print("\n".join(lines))
    results = [l for l in lines if l.startswith("slot ")]
    expect(driver.returncode == 0 and len(results) == 7, "driver answered every command")
    expect(lines[:3] == ["export-lan " + IP_A, "netname 未知网络", "export " + IP_A],
           "export address %s in LAN mode and towards the remote; a veth gives 未知网络" % IP_A)

    def field(line, name):
        m = re.search(r"\b%s=(\S*)" % name, line)
        return m.group(1) if m else None

    r = dict(enumerate(results))
    expect(field(r.get(0, ""), "casting") == "1" and field(r.get(0, ""), "remote") == "%s:%d" % (IP_B, FAMILY_PORT),
           "slot 1 casts to the letter-code screen")
    expect(field(r.get(1, ""), "casting") == "1", "slot 2 casts to the same screen")
    expect(field(r.get(2, ""), "casting") == "0" and field(r.get(3, ""), "casting") == "0", "both slots stopped")
    expect(field(r.get(4, ""), "casting") == "0" and field(r.get(4, ""), "error") == "106"
           and "Error:106  获取token失败,检查网络!" in r.get(4, ""), "foreign renderer: 106, slot idle")
    expect(gmr.poll() is None, "gmediarender still runs")
    seconds = float(field(r.get(5, ""), "seconds") or 0)
    expect(field(r.get(5, ""), "error") == "-1" and "未知错误,请尝试重启!" in r.get(5, ""),
           "no host at the address: unknown-error text")
    print("connect time-out took %.2f s" % seconds)
    expect(2.5 <= seconds < 10, "the connect gave up after about 3 seconds")
    expect(field(r.get(6, ""), "error") == "102", "empty box: 102")

    time.sleep(0.3)
    family_log.seek(0)
    log = family_log.read()
    print(log)
    actions = re.findall(r"ACTION (\w+) from (\S+)", log)
    expect([a for a, _ in actions] == ["GetAuthorization", "SetAuthorization", "SetAVTransportURI",
                                       "GetAuthorization", "SetAuthorization", "SetAVTransportURI", "Stop", "Stop"],
           "the family renderer saw both starts and both stops in order")
    expect(all(peer == IP_A for _, peer in actions), "every request came from the driver's namespace")
    expect(log.count("AVTransportURI %s:1988 metadata OS=Windows,metadata=object.item.webrtcp2p" % IP_A) == 2,
           "AVTransportURI is <export address>:1988 with the stream metadata")
    expect("webrtc://%s:1988/live/livestream" % IP_A in log,
           "the renderer plays webrtc://<export>:1988/live/livestream")


with PAIR:
    try:
        main()
    finally:
        for child in children:
            end_process(child)
finish()
