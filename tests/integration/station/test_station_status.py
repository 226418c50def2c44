"""The program's receiver service status codes as the person sees them, one start per case:
`lumacast --headless` in one namespace, a cloud stand-in in the other. A successful start has
written both QR codes and the live-view page into ./web, served over HTTP; a scanner reads the
URLs back. Every run ends with SIGTERM, exit code 0 and the pages removed.

  test_station_status.py LUMACAST WEBROOT WORK_DIR
"""
import os
import subprocess
import sys

from lumacast_test import StationEnv, StationProgram, fail, zbar

HERE = os.path.dirname(os.path.abspath(__file__))

binary, webroot, work = sys.argv[1:4]
CLOUD_PORT = 8081


def check_served_codes(station, url):
    """The live-view QR code and the connection QR code, fetched from the renderer's web server."""
    base = url.rsplit("/", 1)[0]
    for name, expect in (("webrtcqrcode.png", url), ("qrcode.png", None)):
        path = os.path.join(station.env.run_dir, name)
        if station.fetch_from_viewer(base + "/" + name, path) != 0:
            fail("cannot fetch %s/%s from the viewer's side" % (base, name))
        text = zbar(path)
        if expect is not None and text != expect:
            fail("%s reads %r, the program printed %r" % (name, text, expect))
        if expect is None:
            connection = text
    page = os.path.join(station.env.run_dir, "page.html")
    if station.fetch_from_viewer(url, page) != 0:
        fail("the live-view page %s is not served" % url)
    with open(page, encoding="utf-8") as f:
        html = f.read()
    if 'value="%s:1988"' % station.env.station_ip not in html or "<title>luma live</title>" not in html:
        fail("the live-view page does not point at the signalling server: " + html[:400])
    return connection


def run_case(env, station, name, ini, expect, cloud_answers=None):
    print("== %s" % name, flush=True)
    cloud = None
    if cloud_answers:
        cloud = env.start(env.in_viewer("/usr/bin/python3", os.path.join(HERE, "cloud_standin.py"), env.viewer_ip,
                                        str(CLOUD_PORT), cloud_answers), stdout=subprocess.PIPE, text=True)
        if cloud.stdout.readline().strip() != "listening":
            fail("the cloud stand-in did not start")
    station.start(ini=ini)
    kind, value = station.wait_for_result(40)
    result = value if kind == "status" else 0
    if result != expect:
        fail("%s: status %s, expected %d\n%s" % (name, value, expect, station.output()[-3000:]))
    detail = {}
    if kind == "url":
        detail["connection"] = check_served_codes(station, value)
        detail["page"] = value.rsplit("/", 1)[1]
    elif expect != 0 and "服务启动失败!" not in station.output():
        fail("%s: the failure text is not printed" % name)
    if expect == 107:
        # The renderer runs although its QR code failed.
        desc = os.path.join(env.run_dir, "desc.xml")
        port = int(station.wait_for(r"unLocalPort=(\d+)", 1).group(1)) - 1
        if station.fetch_from_viewer("http://%s:%d/description.xml" % (env.station_ip, port), desc) != 0:
            fail("107: the renderer does not serve its description")
    files_running = station.web_files()
    code = station.stop()
    if code != 0:
        fail("%s: the program ended with %d" % (name, code))
    # The exit clean-up removes the live-view page and the renderer's presentation page.
    left = [f for f in station.web_files() if f.endswith(".html") and f != "remote.html"]
    if left:
        fail("%s: pages left behind after the stop: %s" % (name, left))
    if cloud is not None:
        cloud.terminate()
        logins = cloud.communicate(timeout=10)[0].count("login ")
        detail["logins"] = logins
    print("   %s -> %s %s (web while running: %s)" % (name, kind, value, files_running), flush=True)
    return detail


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="s") as env:
        station = StationProgram(env, binary, webroot)
        cloud = "[settings]\ncloudApiHost=%s\ncloudApiPort=%d\ncloudAccount=svc\ncloudPassword=pw\n" % (
            env.viewer_ip, CLOUD_PORT)

        lan = run_case(env, station, "LAN mode", "", 0)
        expected = "/Remote?url=http://%s:" % env.station_ip
        if not lan["connection"].startswith("http://%s:" % env.station_ip) or expected not in lan["connection"]:
            fail("the connection QR code reads %r" % lan["connection"])
        run_case(env, station, "cloud not listening", cloud, 103)
        refused = run_case(env, station, "cloud refuses twice", cloud, 101, cloud_answers="false")
        if refused["logins"] != 2:
            fail("101 after %d logins, expected 2" % refused["logins"])
        retried = run_case(env, station, "cloud refuses once", cloud, 0, cloud_answers="false,true")
        if retried["logins"] != 2:
            fail("the start succeeded after %d logins, expected 2" % retried["logins"])
        run_case(env, station, "address no interface owns", "[settings]\nexportAddress=10.99.99.99\n", 104)
        run_case(env, station, "connection URL over 151 bytes", "[settings]\nwebConnectionHost=%s\n" % ("w" * 100), 107)
    print("PASS")


main()
