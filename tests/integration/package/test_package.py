"""The Debian package from build to removal.

1. Two packages from the build tree's CPack configuration: this version and a newer one
   (`cpack -R`), the same files under another version.
2. The first one passes lintian (no error or warning that is not overridden with a reason),
   its desktop entry desktop-file-validate and its metainfo appstreamcli validate; it declares
   the libraries it links (shlibdeps), x264 (loaded by soname) and the CJK fonts, and carries no
   shared pupnp or libsrtp.
3. `apt-get install ./lumacast_*.deb`; /usr/bin/lumacast --headless started as an ordinary user in
   the station's namespace creates ~/.local/share/lumacast, and a phone-shaped Chromium in the
   other namespace opens the live-view page and sees the desktop's colour.
4. The user edits the settings files and the player goes stale; after the upgrade to the newer
   package a second start refreshes the web root (the phone plays again) and keeps both
   settings files.
5. `apt-get remove` leaves no file of the package (`dpkg -L` taken before).

  test_package.py BUILD_DIR WORK_DIR PROJECT_VERSION
"""
import glob
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from lumacast_test import PAINT, Console, Phone, StationEnv, close, fail, stop_process

build_dir, work, project_version = sys.argv[1:4]
PACKAGE = "lumacast"
USER = "lumacast-pkgtest"
NEWER = project_version + "+upgradetest"
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=300", "-y", "-q", "--no-install-recommends"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(*cmd, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, **kw)


def must(*cmd, timeout=600):
    out = run(*cmd, timeout=timeout, env=APT_ENV)
    if out.returncode != 0:
        fail("%s failed (%d):\n%s%s" % (" ".join(cmd), out.returncode, out.stdout[-3000:], out.stderr[-3000:]))
    return out.stdout


def installed_version():
    out = run("dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", PACKAGE)
    status, _, version = out.stdout.partition(" ")
    return version if out.returncode == 0 and status == "installed" else None


# --- 1. build ---------------------------------------------------------------------------------
def build_package(version, out_dir):
    cmd = ["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out_dir]
    if version:
        cmd += ["-R", version]
    must(*cmd)
    shutil.rmtree(os.path.join(out_dir, "_CPack_Packages"), ignore_errors=True)
    debs = glob.glob(os.path.join(out_dir, "lumacast_*.deb"))
    if len(debs) != 1:
        fail("cpack made %s in %s" % (debs, out_dir))
    return debs[0]


# --- 2. checks --------------------------------------------------------------------------------
def check_package(deb, unpacked):
    lint = run("lintian", "--fail-on", "error,warning", "--display-info", deb, timeout=600)
    print(lint.stdout, end="", flush=True)
    if lint.returncode != 0:
        fail("lintian reports errors or warnings (exit %d):\n%s%s" % (lint.returncode, lint.stdout, lint.stderr))

    fields = {name: run("dpkg-deb", "-f", deb, name).stdout.strip() for name in ("Version", "Depends", "Section")}
    print("   package: %s" % json.dumps(fields), flush=True)
    if fields["Version"] != project_version + "-1":
        fail("package version %r, expected %s-1" % (fields["Version"], project_version))
    depends = [d.strip().split(" ")[0] for d in fields["Depends"].split(",")]
    for needed in ("fonts-noto-cjk", "libqt5widgets5", "libc6", "libssl3", "libopus0"):
        if needed not in depends:
            fail("Depends lacks %s: %s" % (needed, fields["Depends"]))
    # x264 is loaded by soname, libx264.so.<build>: the package named must be the one holding it.
    x264 = [d for d in depends if re.fullmatch(r"libx264-\d+", d)]
    if len(x264) != 1:
        fail("Depends names no x264 library package: %s" % fields["Depends"])
    owner = run("dpkg", "-S", "libx264.so." + x264[0].split("-")[1]).stdout
    if not owner.startswith(x264[0] + ":"):
        fail("libx264.so.%s does not come from %s: %r" % (x264[0].split("-")[1], x264[0], owner))
    if [d for d in depends if "upnp" in d or "srtp" in d]:
        fail("pupnp and libsrtp are linked statically, yet the package depends on %s" % fields["Depends"])

    must("dpkg-deb", "-x", deb, unpacked)
    needed = run("readelf", "-d", os.path.join(unpacked, "usr/bin/lumacast")).stdout
    if re.search(r"NEEDED.*(upnp|ixml|srtp|x264)", needed):
        fail("the program links a library it must link statically or load at run time:\n" + needed)
    for path in ("usr/bin/lumacast", "usr/share/lumacast/version", "usr/share/lumacast/rill_config.ini",
                 "usr/share/lumacast/web/AVTransport_scpd.xml", "usr/share/lumacast/web/h5/srslive/app.min.js",
                 "usr/share/lumacast/web/h5/srslive/view.js",
                 "usr/share/applications/lumacast.desktop", "usr/share/icons/hicolor/48x48/apps/lumacast.png",
                 "usr/share/icons/hicolor/scalable/apps/lumacast.svg",
                 "usr/share/metainfo/net.norvale.lumacast.metainfo.xml", "usr/share/man/man1/lumacast.1.gz",
                 "usr/share/doc/lumacast/copyright", "usr/share/doc/lumacast/changelog.Debian.gz"):
        if not os.path.isfile(os.path.join(unpacked, path)):
            fail("the package lacks /" + path)

    desktop = run("desktop-file-validate", os.path.join(unpacked, "usr/share/applications/lumacast.desktop"))
    print(desktop.stdout, end="", flush=True)
    if desktop.returncode != 0 or re.search(r": (error|warning):", desktop.stdout):
        fail("desktop-file-validate:\n" + desktop.stdout + desktop.stderr)
    meta = run("appstreamcli", "validate", "--no-net", "--explain",
               os.path.join(unpacked, "usr/share/metainfo/net.norvale.lumacast.metainfo.xml"))
    print(meta.stdout, end="", flush=True)
    if meta.returncode != 0:
        fail("appstreamcli validate:\n" + meta.stdout + meta.stderr)


# --- 3./4. the installed program as a user ------------------------------------------------------
class InstalledStation:
    """/usr/bin/lumacast --headless as USER in the station's namespace, HOME a fresh folder."""

    def __init__(self, env, home):
        self.env, self.home = env, home
        self.run_dir = os.path.join(home, ".local/share/lumacast")
        self.runs = 0
        self.proc = None
        self.console = None
        # A route towards the viewer's side, so that the export address is found as on a LAN.
        run(*env.in_station("ip", "route", "add", "default", "via", env.viewer_ip))

    def start(self):
        self.runs += 1
        self.console = Console(os.path.join(self.env.run_dir, "installed-%d.log" % self.runs))
        user = pwd.getpwnam(USER)
        cmd = self.env.in_station("setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--init-groups",
                                  "--reset-env", "env", "HOME=" + self.home, "USER=" + USER, "LOGNAME=" + USER,
                                  "DISPLAY=" + self.env.display,
                                  # No sound server for this user: without this libpulse would
                                  # spawn one that outlives the test.
                                  "PULSE_SERVER=unix:" + os.path.join(self.home, "no-sound-server"),
                                  "/usr/bin/lumacast", "--headless")
        self.proc = self.env.start(cmd, cwd="/", stdout=self.console.file, stderr=subprocess.STDOUT)

    def output(self):
        return self.console.text()

    def wait_for_live_view(self, timeout=40):
        match = self.console.wait_for(r"live view: (\S+)|could not start its receiver service \(status (\d+)\)",
                                      timeout, self.proc)
        if match and match.group(1):
            return match.group(1)
        fail("the installed program did not start (exit %s):\n%s" % (self.proc.poll(), self.output()[-3000:]))

    def stop(self):
        code = stop_process(self.proc, "the installed program", 20)
        self.console.close()
        if code != 0:
            fail("the installed program ended with %d:\n%s" % (code, self.output()[-3000:]))


class PackagePhone(Phone):
    """The phone of the station tests, checking the picture of a live-view page."""

    def watch(self, url, what):
        """Opens the live-view page, taps play and checks the picture shows the desktop."""
        opened = self.ask("open " + url)
        if opened.get("status") != 200:
            fail("%s: the live-view page %s does not load: %s" % (what, url, opened))
        self.ask("tap btn_play")
        waited = self.ask("wait playing 25")
        if not waited.get("ok"):
            fail("%s: the page did not play: %s" % (what, waited))
        probe = self.ask("probe")
        print("   %s: %s" % (what, json.dumps({k: probe.get(k) for k in ("state", "patch_rgb", "width", "height")})),
              flush=True)
        if not probe.get("patch_rgb") or not close(probe["patch_rgb"], PAINT):
            fail("%s: the phone shows %s, the desktop is %s" % (what, probe.get("patch_rgb"), PAINT))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_as_user(path, text):
    """Writes the file as the user would have: owned by the user."""
    with open(path, "w") as f:
        f.write(text)
    user = pwd.getpwnam(USER)
    os.chown(path, user.pw_uid, user.pw_gid)


def check_owned_by_user(run_dir):
    uid = pwd.getpwnam(USER).pw_uid
    for top, dirs, files in os.walk(run_dir):
        for name in dirs + files:
            if os.lstat(os.path.join(top, name)).st_uid != uid:
                fail("%s in the run directory does not belong to the user" % os.path.join(top, name))


def use_as_user(env, home, newer_deb):
    station = InstalledStation(env, home)
    phone = PackagePhone(env)

    station.start()
    url = station.wait_for_live_view()
    run_dir = station.run_dir
    if "run directory %s created" % run_dir not in station.output():
        fail("the first start did not report creating %s:\n%s" % (run_dir, station.output()[-2000:]))
    if read(os.path.join(run_dir, ".package-version")).decode().strip() != project_version + "-1":
        fail("the run directory's stamp is not the installed version")
    check_owned_by_user(run_dir)
    phone.watch(url, "first start")
    station.stop()

    # The user's own settings, and a player that no longer works.
    ini = "[settings]\n; the user's own settings\n"
    config = "; the user's own media settings\n[sys]\nlogLevel=2\n"
    player = os.path.join(run_dir, "web/h5/srslive/app.min.js")
    write_as_user(os.path.join(run_dir, "lumacast.ini"), ini)
    write_as_user(os.path.join(run_dir, "rill_config.ini"), config)
    write_as_user(player, 'throw new Error("a stale player");\n')

    must(*APT, "install", newer_deb)
    if installed_version() != NEWER + "-1":
        fail("after the upgrade dpkg reports version %s" % installed_version())
    station.start()
    url = station.wait_for_live_view()
    if "run directory %s refreshed" % run_dir not in station.output():
        fail("the start after the upgrade did not refresh %s:\n%s" % (run_dir, station.output()[-2000:]))
    if read(player) != read("/usr/share/lumacast/web/h5/srslive/app.min.js"):
        fail("the web root was not refreshed after the upgrade")
    if read(os.path.join(run_dir, "lumacast.ini")).decode() != ini:
        fail("the upgrade overwrote the user's lumacast.ini")
    if read(os.path.join(run_dir, "rill_config.ini")).decode() != config:
        fail("the upgrade overwrote the user's rill_config.ini")
    check_owned_by_user(run_dir)
    phone.watch(url, "after the upgrade")
    phone.ask("quit")
    station.stop()


# --- 5. removal -------------------------------------------------------------------------------
def remove_and_check():
    files = must("dpkg", "-L", PACKAGE).split("\n")
    must(*APT, "remove", PACKAGE)
    if installed_version() is not None:
        fail("the package is still installed after apt-get remove")
    left = [p for p in files if p and os.path.lexists(p) and not os.path.isdir(p)]
    left += [d for d in ("/usr/share/lumacast", "/usr/share/doc/lumacast") if os.path.lexists(d)]
    if left:
        fail("apt-get remove left files of the package: %s" % left)
    print("   removed; none of the %d paths dpkg listed is left" % len([p for p in files if p]), flush=True)


def main():
    if os.geteuid() != 0:
        fail("the package test installs into the machine and needs root")
    if installed_version() is not None:
        fail("%s %s is installed on this machine; the test installs and removes its own package, remove it "
             "first" % (PACKAGE, installed_version()))
    # A stop by the test runner, or running out of time before CTest's limit (900 s, after which
    # it kills without a word), still removes the package: both end in the finally blocks below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("FAIL: the package test ran out of time"))
    signal.alarm(780)
    os.makedirs(work, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="package-test-", dir=work)
    created_user = False
    home = None
    try:
        print("== packages", flush=True)
        deb = build_package(None, os.path.join(scratch, "first"))
        newer = build_package(NEWER, os.path.join(scratch, "newer"))
        print("   %s (%d bytes), %s" % (os.path.basename(deb), os.path.getsize(deb), os.path.basename(newer)),
              flush=True)
        print("== checks", flush=True)
        check_package(deb, os.path.join(scratch, "unpacked"))

        print("== install", flush=True)
        try:
            pwd.getpwnam(USER)
        except KeyError:
            must("useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", USER)
            created_user = True
        home = tempfile.mkdtemp(prefix="lumacast-home-")  # under /tmp, reachable by the user
        user = pwd.getpwnam(USER)
        os.chown(home, user.pw_uid, user.pw_gid)
        try:
            must(*APT, "install", os.path.abspath(deb))
            if installed_version() != project_version + "-1":
                fail("after apt-get install dpkg reports version %s" % installed_version())
            version = run("/usr/bin/lumacast", "--version").stdout.strip()
            if version != "lumacast " + project_version:
                fail("/usr/bin/lumacast --version says %r" % version)
            with StationEnv(work, tag="p") as env:
                env.start_desktop(geometry="1280x720x24")
                use_as_user(env, home, os.path.abspath(newer))
            print("== remove", flush=True)
            remove_and_check()
        finally:
            if installed_version() is not None:
                run(*APT, "remove", PACKAGE, env=APT_ENV)
    finally:
        if created_user:
            run("userdel", USER)
        if home:
            shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)
    print("PASS")


main()
