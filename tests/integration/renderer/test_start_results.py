"""Start results of the renderer: -2 when no usable interface owns the address, -3 when the web
server cannot listen on the requested port, -105 for a second start while running, and an empty
address taking the first usable interface."""

import subprocess
import sys

from netns_pair import RENDERER_IP, NetnsPair, RendererHost

TAKEN_PORT = 49300


def main():
    host_binary, webroot = sys.argv[1], sys.argv[2]
    with NetnsPair("r") as pair:
        with RendererHost(pair, host_binary, webroot, address="10.213.6.77") as host:
            assert host.start == -2, "an address no interface owns must give -2: %s" % host.lines
        with RendererHost(pair, host_binary, webroot, address="not-an-address") as host:
            assert host.start == -2, "a text that is no address must give -2: %s" % host.lines

        # Something else listens on the requested port inside the renderer's namespace.
        blocker = subprocess.Popen(
            ["ip", "netns", "exec", pair.renderer_ns, "/usr/bin/python3", "-c",
             "import socket,sys,time\n"
             "s=socket.socket(); s.bind(('0.0.0.0', %d)); s.listen(1); print('ready', flush=True)\n"
             "sys.stdin.read()" % TAKEN_PORT],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            assert blocker.stdout.readline().strip() == "ready"
            with RendererHost(pair, host_binary, webroot, port=TAKEN_PORT) as host:
                assert host.start == -3, "a taken port must give -3: %s" % host.lines
        finally:
            blocker.stdin.close()
            blocker.wait(timeout=10)
        with RendererHost(pair, host_binary, webroot, port=TAKEN_PORT) as host:
            assert host.start == 0 and host.port == TAKEN_PORT, "the freed port is used: %s" % host.lines
            assert host.reported_port == TAKEN_PORT + 1, host.lines

        # A second start while running is refused and leaves the running device alone.
        with RendererHost(pair, host_binary, webroot, extra=["twice"]) as host:
            assert host.start == 0, host.lines
            assert host.wait_for("second=", 10) == "second=-105", host.lines
            answer = pair.in_control("curl", "-s", "-m", "5", "http://%s:%d/description.xml" % (RENDERER_IP, host.port))
            assert "MediaRenderer:1" in answer.stdout, "the first start keeps serving: %s" % answer

        with RendererHost(pair, host_binary, webroot, address="") as host:
            assert host.start == 0, "an empty address takes the first usable interface: %s" % host.lines
            assert "address=" + RENDERER_IP in host.lines[0], host.lines
            answer = pair.in_control("curl", "-s", "-m", "5", "http://%s:%d/description.xml" % (RENDERER_IP, host.port))
            assert "MediaRenderer:1" in answer.stdout, answer
    print("renderer_start_results passed")


if __name__ == "__main__":
    main()
