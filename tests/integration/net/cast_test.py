#!/usr/bin/python3
"""Casting across two network namespaces: the cast-slot driver in one, remote screens in the other
(a stand-in renderer of the family, and gmediarender as a foreign renderer without the
authorization service). Usage: cast_test.py DRIVER FAKE_RENDERER"""
import os
import re
import signal
import subprocess
import sys
import time

from screen_codes import letter_code

DRIVER, FAKE_RENDERER = sys.argv[1], sys.argv[2]
PID = os.getpid()
SUBNET = 100 + PID % 100
NS_A, NS_B = "lcnetA%d" % PID, "lcnetB%d" % PID
VETH_A, VETH_B = "lcna%d" % (PID % 100000), "lcnb%d" % (PID % 100000)
IP_A, IP_B = "10.213.%d.1" % SUBNET, "10.213.%d.2" % SUBNET
IP_NOBODY = "10.213.%d.3" % SUBNET
FAMILY_PORT, GMR_PORT = 49155, 49500

failures = []
children = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(*cmd):
    subprocess.run(cmd, check=True)


def setup():
    run("ip", "netns", "add", NS_A)
    run("ip", "netns", "add", NS_B)
    run("ip", "link", "add", VETH_A, "netns", NS_A, "type", "veth", "peer", "name", VETH_B, "netns", NS_B)
    run("ip", "-n", NS_A, "addr", "add", IP_A + "/24", "dev", VETH_A)
    run("ip", "-n", NS_B, "addr", "add", IP_B + "/24", "dev", VETH_B)
    for ns, veth in ((NS_A, VETH_A), (NS_B, VETH_B)):
        run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", ns, "link", "set", veth, "up")
        run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", veth)


def teardown():
    for p in children:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    for ns in (NS_A, NS_B):
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


def wait_listening(ns, port, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        out = subprocess.run(["ip", "netns", "exec", ns, "ss", "-ltnH", "sport = :%d" % port],
                             capture_output=True, text=True).stdout
        if out.strip():
            return True
        time.sleep(0.2)
    return False


def main():
    setup()
    family_log = open("fake_family_renderer.log", "w+")
    family = subprocess.Popen(["ip", "netns", "exec", NS_B, "/usr/bin/python3", FAKE_RENDERER, IP_B,
                               str(FAMILY_PORT)], stdout=family_log, stderr=subprocess.STDOUT)
    children.append(family)
    gmr_log = open("gmediarender.log", "w+")
    gmr = subprocess.Popen(["ip", "netns", "exec", NS_B, "gmediarender", "-I", VETH_B, "-p", str(GMR_PORT),
                            "-f", "lumacast-test", "--gstout-audiosink", "fakesink", "--gstout-videosink",
                            "fakesink"], stdout=gmr_log, stderr=subprocess.STDOUT)
    children.append(gmr)
    if not wait_listening(NS_B, FAMILY_PORT) or not wait_listening(NS_B, GMR_PORT):
        raise SystemExit("a remote renderer did not start (see fake_family_renderer.log, gmediarender.log)")

    # LAN mode: the export address is the local end of the route towards a public address.
    no_route = subprocess.run(["ip", "netns", "exec", NS_A, DRIVER], input="export-lan\n", capture_output=True,
                              text=True, timeout=30)
    check(no_route.stderr.strip() == "export-lan -", "LAN mode without a default route: no export address")
    run("ip", "-n", NS_A, "route", "add", "default", "via", IP_B)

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
    driver = subprocess.run(["ip", "netns", "exec", NS_A, DRIVER], input="\n".join(commands) + "\n",
                            capture_output=True, text=True, timeout=60)
    lines = driver.stderr.splitlines()
    print("\n".join(lines))
    results = [l for l in lines if l.startswith("slot ")]
    check(driver.returncode == 0 and len(results) == 7, "driver answered every command")
    check(lines[:3] == ["export-lan " + IP_A, "netname 未知网络", "export " + IP_A],
          "export address %s in LAN mode and towards the remote; a veth gives 未知网络" % IP_A)

    def field(line, name):
        m = re.search(r"\b%s=(\S*)" % name, line)
        return m.group(1) if m else None

    r = dict(enumerate(results))
    check(field(r.get(0, ""), "casting") == "1" and field(r.get(0, ""), "remote") == "%s:%d" % (IP_B, FAMILY_PORT),
          "slot 1 casts to the letter-code screen")
    check(field(r.get(1, ""), "casting") == "1", "slot 2 casts to the same screen")
    check(field(r.get(2, ""), "casting") == "0" and field(r.get(3, ""), "casting") == "0", "both slots stopped")
    check(field(r.get(4, ""), "casting") == "0" and field(r.get(4, ""), "error") == "106"
          and "Error:106  获取token失败,检查网络!" in r.get(4, ""), "foreign renderer: 106, slot idle")
    check(gmr.poll() is None, "gmediarender still runs")
    seconds = float(field(r.get(5, ""), "seconds") or 0)
    check(field(r.get(5, ""), "error") == "-1" and "未知错误,请尝试重启!" in r.get(5, ""),
          "no host at the address: unknown-error text")
    print("connect time-out took %.2f s" % seconds)
    check(2.5 <= seconds < 10, "the connect gave up after about 3 seconds")
    check(field(r.get(6, ""), "error") == "102", "empty box: 102")

    time.sleep(0.3)
    family_log.seek(0)
    log = family_log.read()
    print(log)
    actions = re.findall(r"ACTION (\w+) from (\S+)", log)
    check([a for a, _ in actions] == ["GetAuthorization", "SetAuthorization", "SetAVTransportURI",
                                      "GetAuthorization", "SetAuthorization", "SetAVTransportURI", "Stop", "Stop"],
          "the family renderer saw both starts and both stops in order")
    check(all(peer == IP_A for _, peer in actions), "every request came from the driver's namespace")
    check(log.count("AVTransportURI %s:1988 metadata OS=Windows,metadata=object.item.webrtcp2p" % IP_A) == 2,
          "AVTransportURI is <export address>:1988 with the stream metadata")
    check("webrtc://%s:1988/live/livestream" % IP_A in log, "the renderer plays webrtc://<export>:1988/live/livestream")


try:
    main()
finally:
    teardown()
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
