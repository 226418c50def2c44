"""The station follows its network, as a PC whose Wi-Fi joins late or changes: `lumacast --headless`
in one namespace, zbarimg and a phone-shaped Chromium in the other.

1. Started 0.3 s after its interface came up, with IPv6 duplicate-address detection on (the
   link-local address is still tentative): it reaches a live-view URL within 15 s whose QR code
   reads the interface's address.
2. Started with its interface down: it says it waits for the network, and once the link is up it
   starts within 15 s.
3. Running, while a phone watches: a second address is added and the first removed. Within 15 s
   both QR codes read the new address, the new page is served, the old page is gone, and the phone
   plays from the new URL.
4. The link goes down for 10 s and comes back with the same address: nothing is written again and
   the phone plays again by itself.

  test_station_network.py LUMACAST WEBROOT WORK_DIR
"""
import os
import subprocess
import sys
import time

from lumacast_test import Phone, StationEnv, StationProgram, expect, fail, finish, require, zbar

binary, webroot, work = sys.argv[1:4]

WAITING = "等待网络…"


def sh(*cmd):
    subprocess.run(cmd, check=True)


def link(env, state):
    sh(*env.in_station("ip", "link", "set", env.veth_station, state))


def default_route(env):
    sh(*env.in_station("ip", "route", "replace", "default", "via", env.viewer_ip))


def live_views(station):
    return [line.split("live view: ", 1)[1].strip() for line in station.output().splitlines()
            if line.startswith("live view: ")]


def wait_for_live_view(station, count, timeout):
    """The count-th live-view URL the program printed, or a failure."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        urls = live_views(station)
        if len(urls) >= count:
            return urls[count - 1]
        if station.proc.poll() is not None:
            break
        time.sleep(0.1)
    fail("no live-view URL number %d within %d s:\n%s" % (count, timeout, station.output()[-3000:]))


def served_qr(station, env, base, name):
    path = os.path.join(env.run_dir, "fetched-" + name)
    if os.path.exists(path):
        os.remove(path)
    if station.fetch_from_viewer(base + "/" + name, path) != 0:
        return None
    return zbar(path)


def late_start(env):
    """Cases 1 and 2 in one station's namespace: DAD on, the link bounced just before the start;
    then, on a second run, the link down at the start."""
    sh(*env.in_station("sysctl", "-q", "-w", "net.ipv6.conf.%s.accept_dad=1" % env.veth_station))
    station = StationProgram(env, binary, webroot)

    link(env, "down")
    link(env, "up")
    default_route(env)
    time.sleep(0.3)
    station.start()
    started = time.monotonic()
    url = wait_for_live_view(station, 1, 15)
    print("   started 0.3 s after link-up: %s after %.1f s (waited: %s)"
          % (url, time.monotonic() - started, WAITING in station.output()), flush=True)
    expect(url.startswith("http://%s:" % env.station_ip), "the live-view URL names the interface's address", url)
    qr = served_qr(station, env, url.rsplit("/", 1)[0], "webrtcqrcode.png")
    expect(qr == url, "the live-view QR code reads the printed URL", qr)
    expect(station.stop() == 0, "the station stops cleanly")

    link(env, "down")
    station.start()
    require(station.console.wait_for_count(WAITING, 15), "with its link down the station says it waits",
            station.output()[-2000:])
    expect("服务启动失败" not in station.output(), "a network that is not up yet is no failure")
    link(env, "up")
    default_route(env)
    came_up = time.monotonic()
    url = wait_for_live_view(station, 1, 15)
    print("   link up while waiting: %s after %.1f s" % (url, time.monotonic() - came_up), flush=True)
    expect(url.startswith("http://%s:" % env.station_ip), "the URL names the address that came up", url)
    return station, url


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="n") as env:
        env.start_desktop(geometry="800x600x24")
        env.start_sound()
        station, url = late_start(env)

        phone = Phone(env)
        require(phone.ask("open " + url)["status"] == 200, "the live-view page loads on the phone")
        phone.ask("tap btn_play")
        require(phone.ask("wait playing 20")["ok"], "the phone plays")

        # Case 3: the address moves to .3 (the secondary is promoted when the primary goes).
        old_page = os.path.basename(url)
        new_ip = env.pair.net + ".3"
        sh(*env.in_station("sysctl", "-q", "-w", "net.ipv4.conf.%s.promote_secondaries=1" % env.veth_station))
        sh(*env.in_station("ip", "addr", "add", new_ip + "/24", "dev", env.veth_station))
        sh(*env.in_station("ip", "addr", "del", env.station_ip + "/24", "dev", env.veth_station))
        default_route(env)
        moved_at = time.monotonic()
        new_url = wait_for_live_view(station, 2, 15)
        print("   address moved to %s: %s after %.1f s" % (new_ip, new_url, time.monotonic() - moved_at), flush=True)
        expect(new_url.startswith("http://%s:" % new_ip), "the new live-view URL names the new address", new_url)
        base = new_url.rsplit("/", 1)[0]
        expect(served_qr(station, env, base, "webrtcqrcode.png") == new_url,
               "the live-view QR code reads the new URL")
        connection = served_qr(station, env, base, "qrcode.png") or ""
        expect("/Remote?url=http://%s:" % new_ip in connection, "the connection QR code names the new address",
               connection)
        expect(old_page not in station.web_files(), "the old page is gone", station.web_files())
        expect(os.path.basename(new_url) in station.web_files(), "the new page is written")
        require(phone.ask("open " + new_url)["status"] == 200, "the new page is served")
        phone.ask("tap btn_play")
        expect(phone.ask("wait playing 20")["ok"], "the phone plays from the new URL")

        # Case 4: the link away for 10 s, back with the same address: nothing written again, and
        # the phone plays again by itself (the player's reconnect).
        link(env, "down")
        time.sleep(10)
        link(env, "up")
        default_route(env)
        # Playing means sound arrives again, not only a player that never noticed the drop.
        heard, after = phone.hear_tone(30)
        expect(after is not None, "the phone plays (and hears the tone) again after the link came back", heard)
        expect(len(live_views(station)) == 2, "the same address after a link drop rewrites nothing",
               live_views(station))
        expect(os.path.basename(new_url) in station.web_files(), "the page stays")
        expect(station.stop() == 0, "the station stops cleanly")
    finish()


main()
