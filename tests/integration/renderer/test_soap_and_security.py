"""Raw SOAP and GENA against the renderer with curl: state-variable queries, authorization, the
argument errors, URI handling, and the library's protections (Host header, subscription callbacks
outside the subnet, malformed SUBSCRIBE/UNSUBSCRIBE)."""

import json
import os
import subprocess
import sys
import tempfile

from lumacast_test import expect, finish
from netns_pair import CONTROL_IP, RENDERER_IP, NetnsPair, RendererHost
from soap_client import Renderer

HERE = os.path.dirname(os.path.abspath(__file__))
THIRD_IP = "10.213.6.3"
# The renderer's subscription limits per service.
MAX_SUBSCRIPTIONS = 32
MAX_SUBSCRIPTION_SECONDS = 1800


def expect_error(answer, code, text, what):
    expect(answer.error == (code, text), what, answer)


def malformed_gena(port):
    event = "/_urn:schemas-upnp-org:service:GeneralControl_event"
    host = "HOST: %s:%d\n" % (RENDERER_IP, port)
    requests = [
        "SUBSCRIBE %s HTTP/1.1\n%sCALLBACK: <http://%s:9/ev\nNT: upnp:event\n\n" % (event, host, CONTROL_IP),
        "SUBSCRIBE %s HTTP/1.1\n%sCALLBACK:\nNT: upnp:event\n\n" % (event, host),
        "SUBSCRIBE %s HTTP/1.1\n%sCALLBACK: <>\nNT: upnp:event\n\n" % (event, host),
        "SUBSCRIBE %s HTTP/1.1\n%sCALLBACK: <http://%s:9/ev>\n\n" % (event, host, CONTROL_IP),
        "SUBSCRIBE %s HTTP/1.1\n%sSID: uuid:%s\nNT: upnp:event\nCALLBACK: <http://%s:9/>\n\n" % (
            event, host, "a" * 300, CONTROL_IP),
        "SUBSCRIBE %s HTTP/1.1\n%sSID:\nTIMEOUT: Second-\n\n" % (event, host),
        "SUBSCRIBE %s HTTP/1.1\n%sCALLBACK: %s\nNT: upnp:event\nTIMEOUT: Second-999999999999999999999\n\n" % (
            event, host, "".join("<http://%s:%d/e>" % (CONTROL_IP, p) for p in range(1, 200))),
        "SUBSCRIBE %s HTTP/1.1\n%sCALLBACK: <http://[::1]:80/>\nNT: upnp:event\n\n" % (event, host),
        "SUBSCRIBE /nowhere HTTP/1.1\n%sCALLBACK: <http://%s:9/>\nNT: upnp:event\n\n" % (host, CONTROL_IP),
        "UNSUBSCRIBE %s HTTP/1.1\n%s\n" % (event, host),
        "UNSUBSCRIBE %s HTTP/1.1\n%sSID: uuid:nothing\nNT: upnp:event\nCALLBACK: <http://%s:9/>\n\n" % (
            event, host, CONTROL_IP),
        "UNSUBSCRIBE %s HTTP/1.1\n%sSID: %s\n\n" % (event, host, "x" * 5000),
        "SUBSCRIBE %s HTTP/1.1\n%sCONTENT-LENGTH: 100000\n\npartial" % (event, host),
    ]
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n====\n".join(requests))
    return f.name


def main():
    host_binary, webroot = sys.argv[1], sys.argv[2]
    with NetnsPair("s") as pair, RendererHost(pair, host_binary, webroot) as host:
        assert host.start == 0, "renderer start failed: %d" % host.start
        r = Renderer(pair, RENDERER_IP, host.port)
        token = host.token

        # State-variable queries need no authorization.
        expect(r.query("RenderingControl", "Volume").element("return") == "50", "query Volume answers 50")
        expect(r.query("RenderingControl", "Mute").element("return") == "0", "query Mute answers 0")
        answer = r.query("AVTransport", "Volume")
        expect(answer.http_status == 500 and answer.error == (404, "Invalid Variable"),
           "query of an unknown name answers 404 Invalid Variable", answer)

        # ConnectionManager is open; the other services refuse an unknown controller.
        expect(r.action("ConnectionManager", "GetAuthorization").element("Token") == token,
               "GetAuthorization answers the token")
        # A chunked body is held to the same 16,000-byte limit as one with a Content-Length.
        chunked = ["Transfer-Encoding: chunked"]
        expect(r.action("ConnectionManager", "GetAuthorization", headers=chunked).element("Token") == token,
               "a chunked SOAP body within the limit is answered")
        for framing in ([], chunked):
            answer = r.action("ConnectionManager", "GetAuthorization", [("Filler", "<a/>" * 5000)], headers=framing)
            expect(answer.http_status == 413 and token not in answer.text,
                   "a SOAP body of 20 KB %s: 413" % ("sent chunked" if framing else "with a Content-Length"), answer)
        # The header block is bounded too (16 KiB): one beyond it is refused with 400, also while
        # it is still arriving, and the device answers on.
        result = pair.in_control("/usr/bin/python3", os.path.join(HERE, "header_block.py"), RENDERER_IP,
                                 str(host.port), timeout=60)
        blocks = {c["case"]: c for c in map(json.loads, result.stdout.splitlines())}
        print("  header blocks: %s" % "; ".join("%s: %s after %d bytes" % (c["case"], c["status"], c["sent"])
                                               for c in blocks.values()), flush=True)
        expect(blocks.get("12 KiB at once", {}).get("status") == "HTTP/1.1 200 OK",
               "a header block of 12 KiB is answered", result.stdout + result.stderr)
        for case in ("20 KiB at once", "never ending"):
            expect(blocks.get(case, {}).get("status") == "HTTP/1.1 400 Bad Request",
                   "a header block %s: 400" % ("of 20 KiB" if "20" in case else "that never ends"),
                   blocks.get(case, result.stdout + result.stderr))
        expect(host.alive() and r.action("ConnectionManager", "GetAuthorization").element("Token") == token,
               "the device answers after the large header blocks")
        for service, action in (("AVTransport", "GetTransportInfo"), ("RenderingControl", "GetVolume"),
                                ("GeneralControl", "SetGeneralAction")):
            expect_error(r.action(service, action, [("InstanceID", "0")]), 401, "Invalid Action",
                         "%s before authorizing: 401 Invalid Action" % action)
        expect_error(r.action("ConnectionManager", "getAuthorization"), 401, "Invalid Action",
                     "an action name in another letter case: 401 Invalid Action")

        for action, args, text in (
                ("SetAuthorization", [], "Invalid Token"),
                ("SetAuthorization", [("Token", token)], "Invalid Enable"),
                ("SetDeviceAuthorization", [], "Invalid DeviceIP"),
                ("SetDeviceAuthorization", [("DeviceIP", THIRD_IP)], "Invalid Token"),
                ("SetDeviceAuthorization", [("DeviceIP", THIRD_IP), ("Token", token)], "Invalid Enable")):
            expect_error(r.action("ConnectionManager", action, args), 402, text,
                         "%s with %s: 402 %s" % (action, [a for a, _ in args], text))
        if token.swapcase() != token:
            expect_error(r.action("ConnectionManager", "SetAuthorization", [("Token", token.swapcase()), ("Enable", "1")]),
                         501, "Invalid Token", "a token in another letter case: 501 Invalid Token")
        expect_error(r.action("ConnectionManager", "SetDeviceAuthorization",
                              [("DeviceIP", "not-an-address"), ("Token", token), ("Enable", "1")]),
                     501, "Invalid Action", "SetDeviceAuthorization for a text that is no IPv4 address: 501")

        answer = r.action("ConnectionManager", "SetAuthorization", [("Token", token), ("Enable", "1")])
        expect(answer.element("Uuid") == "uuid:" + host.uuid, "SetAuthorization answers uuid: + UUID", answer)

        # Authorized now: argument errors of the other services.
        for service, action, args, text in (
                ("AVTransport", "SetAVTransportURI", [], "Invalid CurrentURI"),
                ("AVTransport", "SetAVTransportURI", [("CurrentURI", "x")], "Invalid CurrentURIMetaData"),
                ("AVTransport", "Seek", [], "Invalid Unit"),
                ("AVTransport", "Seek", [("Unit", "REL_TIME")], "Invalid Target"),
                ("RenderingControl", "SetMute", [], "Invalid DesiredMute"),
                ("RenderingControl", "SetVolume", [], "Invalid DesiredVolume"),
                ("GeneralControl", "SetGeneralAction", [], "Invalid Parameter Action"),
                ("GeneralControl", "SetGeneralAction", [("Action", "a")], "Invalid Parameter Parameter")):
            expect_error(r.action(service, action, [("InstanceID", "0")] + args), 402, text,
                         "%s with %s: 402 %s" % (action, [a for a, _ in args], text))

        answer = r.action("AVTransport", "GetTransportInfo", [("InstanceID", "0")])
        expect((answer.element("CurrentTransportState"), answer.element("CurrentSpeed")) == ("NO_MEDIA_PRESENT", "1"),
               "GetTransportInfo: NO_MEDIA_PRESENT at speed 1", answer)
        answer = r.action("AVTransport", "GetPositionInfo", [("InstanceID", "0")])
        expect((answer.element("TrackURI"), answer.element("TrackMetaData")) == ("0", "NOT_IMPLEMENTED"),
               "GetPositionInfo before any URI: 0 and NOT_IMPLEMENTED", answer)

        # URI handling: the stored URI is the received one; the callback gets the rewritten form.
        answer = r.action("AVTransport", "SetAVTransportURI",
                          [("InstanceID", "0"), ("CurrentURI", "rtsp://x"), ("CurrentURIMetaData", "object.item.adbMirror")])
        expect(answer.http_status == 200, "SetAVTransportURI with adbMirror metadata passes", answer)
        expect(r.action("AVTransport", "GetMediaInfo", [("InstanceID", "0")]).element("CurrentURI") == "rtsp://x",
               "AVTransportURI keeps the URI as received")
        r.action("AVTransport", "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", "192.168.1.20:1988"),
                                                      ("CurrentURIMetaData", "OS=Windows,metadata=object.item.webrtcp2p")])
        long_uri = "http://h/" + "a" * 2038
        answer = r.action("AVTransport", "SetAVTransportURI",
                          [("InstanceID", "0"), ("CurrentURI", long_uri), ("CurrentURIMetaData", "m")])
        expect(answer.http_status == 200, "a URI of 2,047 characters is stored", answer)
        answer = r.action("AVTransport", "SetAVTransportURI",
                          [("InstanceID", "0"), ("CurrentURI", long_uri + "b"), ("CurrentURIMetaData", "m")])
        expect_error(answer, 501, "Internal Error", "a URI of 2,048 characters: 501 Internal Error")
        expect(r.action("AVTransport", "GetMediaInfo", [("InstanceID", "0")]).element("CurrentURI") == long_uri,
               "the refused URI leaves the stored one unchanged")

        # SetDeviceAuthorization authorizes the named address, not the requester's.
        subprocess.run(["ip", "-n", pair.control_ns, "addr", "add", THIRD_IP + "/24", "dev", pair.control_if],
                       check=True)
        expect_error(r.action("AVTransport", "Play", [("InstanceID", "0"), ("Speed", "1")], source=THIRD_IP),
                     401, "Invalid Action", "Play from a third address before SetDeviceAuthorization: 401")
        answer = r.action("ConnectionManager", "SetDeviceAuthorization",
                          [("DeviceIP", THIRD_IP), ("Token", token), ("Enable", "1")])
        expect(answer.element("Uuid") == "uuid:" + host.uuid, "SetDeviceAuthorization answers uuid: + UUID", answer)
        expect(r.action("AVTransport", "Play", [("InstanceID", "0"), ("Speed", "1")], source=THIRD_IP).http_status
               == 200, "Play from the address named by SetDeviceAuthorization passes")
        # Enable "abc" converts to 0, which withdraws the address.
        answer = r.action("ConnectionManager", "SetAuthorization", [("Token", token), ("Enable", "abc")],
                          source=THIRD_IP)
        expect(answer.http_status == 200, "SetAuthorization with Enable abc is recorded", answer)
        expect_error(r.action("AVTransport", "Play", [("InstanceID", "0"), ("Speed", "1")], source=THIRD_IP),
                     401, "Invalid Action", "after Enable abc (0) the address is no longer authorized")

        # The web connection page behind /Remote?... and the presentation page.
        answer = r.curl(r.base + "/Remote?url=http://%s:%d&token=%s" % (RENDERER_IP, host.port, token))
        expect(answer.http_status == 200 and 'id="token"' in answer.text, "/Remote?... serves the connection page")
        answer = r.curl("--path-as-is", r.base + "/Remote/../../../../etc/passwd")
        expect("root:" not in answer.text, "/Remote/.. never reaches outside the page", answer)
        answer = r.curl(r.base + "/%s.html" % token[:5])
        expect(answer.http_status == 200 and "token=%s&name=Lumacast&appid=0123456789abcdef0123456789abcdef" % token
               in answer.text, "the presentation page redirects with token, name and appid", answer)

        # pupnp's protections stay on.
        answer = r.curl("-H", "Host: evil.example", r.base + "/description.xml")
        expect(answer.http_status is None and "<root" not in answer.text, "a non-numeric Host header is refused", answer)
        answer = r.curl("-H", "Host: evil.example", "-H", 'Content-Type: text/xml; charset="utf-8"', "-H",
                        'SOAPACTION: "urn:schemas-upnp-org:service:ConnectionManager:1#GetAuthorization"',
                        "--data", "<x/>", r.base + "/_urn:schemas-upnp-org:service:ConnectionManager_control")
        expect(token not in answer.text and answer.http_status != 200, "SOAP with a non-numeric Host is refused", answer)
        event_url = r.base + "/_urn:schemas-upnp-org:service:GeneralControl_event"
        answer = r.curl("-X", "SUBSCRIBE", "-H", "CALLBACK: <http://192.0.2.1:8080/ev>", "-H", "NT: upnp:event",
                        event_url)
        expect(answer.http_status == 412, "a SUBSCRIBE whose callback is outside the subnet is refused", answer)
        answer = r.curl("-X", "SUBSCRIBE", "-H", "CALLBACK: <http://%s:9/ev>" % CONTROL_IP, "-H", "NT: upnp:event",
                        event_url)
        expect(answer.http_status == 200 and "SID: uuid:" in answer.text, "a SUBSCRIBE inside the subnet is accepted",
               answer)

        # A SUBSCRIBE flood: each service keeps a bounded number of subscriptions, none forever.
        av_event = r.base + "/_urn:schemas-upnp-org:service:AVTransport_event"
        granted, timeouts = 0, set()
        for _ in range(MAX_SUBSCRIPTIONS + 8):
            answer = r.curl("-X", "SUBSCRIBE", "-H", "CALLBACK: <http://%s:9/ev>" % CONTROL_IP, "-H", "NT: upnp:event",
                            "-H", "TIMEOUT: Second-infinite", av_event)
            if answer.http_status == 200:
                granted += 1
                timeouts.update(l.split(":", 1)[1].strip() for l in answer.text.splitlines()
                                if l.upper().startswith("TIMEOUT:"))
        expect(granted == MAX_SUBSCRIPTIONS, "a SUBSCRIBE flood gets %d subscriptions of a service" % MAX_SUBSCRIPTIONS,
               granted)
        expect(timeouts == {"Second-%d" % MAX_SUBSCRIPTION_SECONDS},
               "an endless subscription is granted %d s" % MAX_SUBSCRIPTION_SECONDS, timeouts)

        requests = malformed_gena(host.port)
        try:
            result = pair.in_control("/usr/bin/python3", os.path.join(HERE, "raw_requests.py"), RENDERER_IP,
                                     str(host.port), requests, timeout=120)
        finally:
            os.unlink(requests)
        lines = result.stdout.splitlines()
        expect(result.returncode == 0 and len(lines) == 13 and all(l.startswith("HTTP/1.1 ") or l == "closed" for l in lines),
               "each malformed SUBSCRIBE/UNSUBSCRIBE gets an answer or a closed connection", result.stdout)
        # Crafted SSDP searches (the service and device lookups that crashed older pupnp versions).
        searches = ["urn:schemas-upnp-org:service:", "urn:schemas-upnp-org:device:", "uuid:", "uuid:" + host.uuid,
                    "urn:schemas-upnp-org:service:AVTransport:", "urn:schemas-upnp-org:service:AVTransport:99999999999",
                    "urn:schemas-upnp-org:device:MediaRenderer:-1", "", "x" * 3000]
        sender = ("import socket,sys\n"
                  "s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                  "for st in sys.argv[1:]:\n"
                  "    for target in (('239.255.255.250', 1900), ('%s', 1900)):\n"
                  "        s.sendto(('M-SEARCH * HTTP/1.1\\r\\nHOST: 239.255.255.250:1900\\r\\n'\n"
                  "                  'MAN: \"ssdp:discover\"\\r\\nMX: 1\\r\\nST: %%s\\r\\n\\r\\n' %% st).encode(), target)\n"
                  % RENDERER_IP)
        result = pair.in_control("/usr/bin/python3", "-c", sender, *searches)
        expect(result.returncode == 0, "crafted SSDP searches were sent", result.stderr)
        host.read_available(1.5)
        expect(host.alive() and r.action("ConnectionManager", "GetAuthorization").element("Token") == token,
               "the device still answers after the malformed requests")

        host.read_available(1.0)
        expect(any(line.startswith("callback code=11 count=7 dmcip=%s CurrentURI=%s;rtsp://x " % (CONTROL_IP, CONTROL_IP))
                   for line in host.lines), "adbMirror hands controller;URI to the callback")
        expect("DMR_ACTION_AVT_SETAVTRANSPORTURI url=webrtc://192.168.1.20:1988/live/livestream" in host.lines,
               "a webrtcp2p cast prints its stream address")
        expect(sum(1 for line in host.lines if line.startswith("callback code=28 ")) == 2,
               "only SetAuthorization (not SetDeviceAuthorization) reports code 28")
    finish("renderer_soap_and_security passed")


if __name__ == "__main__":
    main()
