"""A GUPnP control point in its own namespace discovers, introspects and drives the renderer."""

import os
import sys

from netns_pair import CONTROL_IP, NetnsPair, RendererHost

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    host_binary, webroot = sys.argv[1], sys.argv[2]
    with NetnsPair("g") as pair, RendererHost(pair, host_binary, webroot) as host:
        assert host.start == 0, "renderer start failed: %d" % host.start
        result = pair.in_control("/usr/bin/python3", os.path.join(HERE, "gupnp_client.py"), pair.control_if,
                                 CONTROL_IP, host.token, timeout=60)
        print(result.stdout, result.stderr)
        assert result.returncode == 0 and "done" in result.stdout, "GUPnP control point failed"

        host.read_available(1.0)
        callbacks = [line for line in host.lines if line.startswith("callback ")]
        print("\n".join(callbacks))
        # The application hears SetAuthorization (28) and Play (8) with the control point's address,
        # and Stop (13) with its two pairs.
        assert "callback code=28 count=1 dmcip=10.213.6.2" in callbacks, callbacks
        assert "callback code=8 count=1 dmcip=10.213.6.2" in callbacks, callbacks
        assert "callback code=13 count=3 dmcip=10.213.6.2 Type=1 instanceid=" in callbacks, callbacks
        assert any(line.startswith("callback code=11 count=7 dmcip=10.213.6.2 CurrentURI=http://10.213.6.2:8080/clip.mp4 "
                                   "CurrentURIMetaData=plain CurrentURILength=31 CurrentURIMetaDataLength=5")
                   for line in callbacks), callbacks
        assert "callback code=23 count=2 dmcip=10.213.6.2 DesiredVolume=10" in callbacks, callbacks
        assert host.alive(), "renderer_host died"
    print("renderer_gupnp_control_point passed")


if __name__ == "__main__":
    main()
