"""Share of frames a viewer decodes under 5 % random loss: the engine host streams a moving 720p
desktop (the animator); in the other namespace one headless Chromium plays the live-view player
twice. nftables drops a share of the datagrams of the first page's session (its station port) on
the viewer's input; the second page is the reference that loses nothing. Over SECONDS the lossy
page's decoded frames are divided by the reference's. Prints the figure beside the goal (>= 99 %);
never a pass or a failure. Runs as root (network namespaces, nftables), about SECONDS + 30 s.

  loss_share.py [BUILD_DIR] [--host ENGINE_HOST] [--seconds 60] [--loss 5]
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "common"))
from lumacast_test import StationEnv, check_playwright  # noqa: E402

CONFIG = "[sys]\nlogLevel=1\n[video]\nwidth=1280\nheight=720\noutWidth=1280\noutHeight=720\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--host", default=None, help="engine host binary (default: the build's)")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--loss", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    host = os.path.abspath(args.host or os.path.join(build, "src", "host", "lumacast-engine-host"))
    work = os.path.join(build, "bench-loss-work")
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="l") as env:
        check_playwright()
        display = env.start_desktop(geometry="1280x720x24", moving=False)
        env.start(env.in_station(os.path.join(build, "bench", "media", "e2e", "bench_x11_animator")),
                  env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.start_host(host, config=CONFIG)
        page = env.serve_player_page(os.path.join(ROOT, "webroot"))
        pages = env.start(env.in_viewer("node", os.path.join(HERE, "loss_pages.js"), page, str(args.seconds)),
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = json.loads(pages.stdout.readline())
        if "error" in first or not first.get("lossy_port"):
            sys.exit("the pages did not play: %s" % first)
        nft = env.in_viewer("nft")
        subprocess.run(nft + ["add", "table", "inet", "impair"], check=True)
        subprocess.run(nft + ["add", "chain", "inet", "impair", "in", "{ type filter hook input priority 0; }"],
                       check=True)
        subprocess.run(nft + ["add", "rule", "inet", "impair", "in", "udp", "sport", str(first["lossy_port"]),
                              "numgen", "random", "mod", "100", "<", str(args.loss), "drop"], check=True)
        pages.stdin.write("go\n")
        pages.stdin.flush()
        result = json.loads(pages.stdout.readline())
        pages.stdin.close()
        pages.wait(timeout=30)
        env.stop_host()
    if "error" in result:
        sys.exit("the pages failed: %s" % result)
    lossy, clean = result["lossy"], result["clean"]
    share = 100.0 * lossy["frames"] / clean["frames"] if clean["frames"] else 0.0
    packet_loss = 100.0 * lossy["lost"] / max(1, lossy["lost"] + lossy["received"])
    print("%d %% random loss on the station's datagrams, 720p moving desktop, %d s: the viewer decoded %d frames, "
          "the loss-free reference %d: %.2f %%   goal: >= 99 %%" % (args.loss, args.seconds, lossy["frames"],
                                                                      clean["frames"], share))
    print("  lossy page: packets lost after resends %.2f %%, resends received %d, NACKs %d, PLIs %d, freezes %d"
          % (packet_loss, lossy.get("resent", 0), lossy["nacks"], lossy["plis"], lossy["freezes"]))
    print("  frames assembled / dropped before decoding: lossy %d / %d, reference %d / %d"
          % (lossy.get("assembled", 0), lossy.get("dropped", 0), clean.get("assembled", 0), clean.get("dropped", 0)))


main()
