"""GUPnP control point run inside the control namespace: discovers the renderer over SSDP,
introspects its four services and drives them. Prints one "ok ..." line per passed check and
exits 1 at the first failed one. Usage: gupnp_client.py INTERFACE ADDRESS TOKEN"""

import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import Gio, GLib, GObject, GSSDP, GUPnP  # noqa: E402
from lumacast_test import fail, require  # noqa: E402

RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
SERVICES = {
    "urn:schemas-upnp-org:service:AVTransport:1": "AVT",
    "urn:schemas-upnp-org:service:ConnectionManager:1": "CMS",
    "urn:schemas-upnp-org:service:RenderingControl:1": "RCS",
    "urn:schemas-upnp-org:service:GeneralControl:1": "GCS",
}


def wait_for(loop, predicate, seconds, what):
    deadline = GLib.get_monotonic_time() + int(seconds * 1e6)
    context = loop.get_context()
    while not predicate():
        if GLib.get_monotonic_time() > deadline:
            fail("timed out waiting for " + what)
        context.iteration(True) if context.pending() else GLib.usleep(10000)


def gvalue(text):
    value = GObject.Value(GObject.TYPE_STRING)
    value.set_string(text)
    return value


def call(proxy, name, inputs=(), outputs=()):
    """Calls an action; returns (None, [output texts]) or (GLib.Error, None)."""
    action = GUPnP.ServiceProxyAction.new_from_list(name, [n for n, _ in inputs], [gvalue(v) for _, v in inputs])
    try:
        proxy.call_action(action, None)
        ok, values = action.get_result_list([n for n in outputs], [GObject.TYPE_STRING] * len(outputs))
        if not ok:
            return RuntimeError("no result"), None
        return None, list(values)
    except GLib.Error as error:
        return error, None


def main():
    interface, address, token = sys.argv[1], sys.argv[2], sys.argv[3]
    loop = GLib.MainLoop()
    # IPv4 only: an IPv6 context would offer a GENA callback outside the renderer's subnet.
    context = GUPnP.Context.new_full(interface, Gio.InetAddress.new_from_string(address), 0,
                                     GSSDP.UDAVersion.VERSION_1_0)
    control_point = GUPnP.ControlPoint.new(context, RENDERER)
    found = {}
    control_point.connect("device-proxy-available", lambda cp, proxy: found.setdefault("device", proxy))
    control_point.set_active(True)
    wait_for(loop, lambda: "device" in found, 20, "the MediaRenderer over SSDP")
    device = found["device"]
    require(device.get_friendly_name() == "Lumacast", "SSDP found the MediaRenderer:1 device 'Lumacast'")

    proxies = {SERVICES[s.get_service_type()]: s for s in device.list_services() if s.get_service_type() in SERVICES}
    require(sorted(proxies) == ["AVT", "CMS", "GCS", "RCS"], "the description lists the four services")

    actions = {}
    for key, proxy in proxies.items():
        result = {}
        proxy.introspect_async(None, lambda p, res, key=key, result=result: result.setdefault(
            "introspection", p.introspect_finish(res)))
        wait_for(loop, lambda result=result: "introspection" in result, 10, "introspection of " + key)
        actions[key] = set(result["introspection"].list_action_names())
    require({"SetAuthorization", "SetDeviceAuthorization", "GetAuthorization", "GetProtocolInfo"} <= actions["CMS"],
          "ConnectionManager declares the authorization actions")
    require({"Play", "Stop", "Pause", "Seek", "SetAVTransportURI", "GetPositionInfo", "GetTransportInfo",
           "GetMediaInfo"} <= actions["AVT"], "AVTransport declares its actions")
    require(actions["RCS"] == {"GetMute", "SetMute", "GetVolume", "SetVolume"}, "RenderingControl declares its actions")
    require(actions["GCS"] == {"SetGeneralAction"}, "GeneralControl declares SetGeneralAction")

    cms, avt, rcs, gcs = proxies["CMS"], proxies["AVT"], proxies["RCS"], proxies["GCS"]
    error, values = call(cms, "GetAuthorization", outputs=["Token"])
    require(error is None and values == [token] and len(token) == 13, "GetAuthorization answers the 13-character token")

    error, values = call(cms, "GetProtocolInfo", outputs=["Source", "Sink"])
    require(error is None and len(values[1].split(",")) == 185, "GetProtocolInfo lists 185 sink entries")

    error, _ = call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
    require(error is not None and error.code == 401 and "Invalid Action" in error.message,
          "Play before authorizing ends with 401 Invalid Action (%s)" % (error and error.message))

    error, values = call(cms, "SetAuthorization", [("Token", token), ("Enable", "1")], ["Uuid"])
    require(error is None and values[0].startswith("uuid:" + token) and len(values[0]) == 41,
          "SetAuthorization answers uuid: + the device UUID")
    require(device.get_udn() == values[0], "the Uuid answer is the device's UDN")

    error, _ = call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
    require(error is None, "Play passes after SetAuthorization")

    uri = "http://10.213.6.2:8080/clip.mp4"
    error, _ = call(avt, "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", uri),
                                               ("CurrentURIMetaData", "plain")])
    require(error is None, "SetAVTransportURI passes")
    error, values = call(avt, "GetPositionInfo", [("InstanceID", "0")], ["TrackURI", "TrackMetaData"])
    require(error is None and values == [uri, "plain"], "GetPositionInfo answers the new URI as TrackURI")

    error, _ = call(rcs, "SetVolume", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "10")])
    require(error is None, "SetVolume 10 passes")
    error, values = call(rcs, "GetVolume", [("InstanceID", "0"), ("Channel", "Master")], ["CurrentVolume"])
    require(error is None and values == ["50"], "GetVolume still answers 50")

    error, values = call(gcs, "SetGeneralAction", [("Action", "x"), ("Parameter", "y")], ["Parameter"])
    require(error is None and values == ["unknown"], "SetGeneralAction answers unknown")

    error, _ = call(avt, "Stop", [("InstanceID", "0")])
    require(error is None, "Stop passes")

    events = {}

    def on_notify(proxy, variable, value, user_data=None):
        events[variable] = value if isinstance(value, str) else value.get_string()

    for name in ("GreenVideoGain", "BlueVideoBlackLevel", "VerticalKeystone", "GreenVideoBlackLevel"):
        gcs.add_notify(name, GObject.TYPE_STRING, on_notify, None)
    gcs.set_subscribed(True)
    wait_for(loop, lambda: len(events) == 4, 10, "the initial GeneralControl event")
    require(all(v == "0" for v in events.values()), "the GeneralControl subscription receives its four variables")
    print("done", flush=True)


if __name__ == "__main__":
    main()
