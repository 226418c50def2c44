"""Raw SOAP and GENA requests sent with curl from the control namespace."""

import re
import subprocess

ENVELOPE = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s</s:Body></s:Envelope>')
SERVICE_TYPES = {
    "AVTransport": "urn:schemas-upnp-org:service:AVTransport:1",
    "ConnectionManager": "urn:schemas-upnp-org:service:ConnectionManager:1",
    "RenderingControl": "urn:schemas-upnp-org:service:RenderingControl:1",
    "GeneralControl": "urn:schemas-upnp-org:service:GeneralControl:1",
}


class Answer:
    def __init__(self, raw, curl_status):
        self.raw = raw
        self.curl_status = curl_status
        head = raw.split(b"\r\n", 1)[0].decode(errors="replace")
        match = re.match(r"HTTP/1\.\d (\d+)", head)
        self.http_status = int(match.group(1)) if match else None
        self.text = raw.decode(errors="replace")

    def element(self, name):
        match = re.search(r"<%s>(.*?)</%s>" % (name, name), self.text, re.S)
        return match.group(1) if match else None

    @property
    def error(self):
        code = self.element("errorCode")
        return (int(code) if code else None, self.element("errorDescription"))

    def __repr__(self):
        return "Answer(%s)" % self.text[:600]


class Renderer:
    def __init__(self, pair, host_ip, port):
        self.pair = pair
        self.base = "http://%s:%d" % (host_ip, port)

    def curl(self, *args, source=None):
        command = ["ip", "netns", "exec", self.pair.control_ns, "curl", "-s", "-i", "-m", "5"]
        if source:
            command += ["--interface", source]
        result = subprocess.run(command + list(args), capture_output=True, timeout=20)
        return Answer(result.stdout, result.returncode)

    def action(self, service, name, arguments=(), soap_name=None, source=None, headers=()):
        """arguments: (name, value) pairs; soap_name overrides the action name in both places;
        headers: further request headers."""
        name = soap_name or name
        service_type = SERVICE_TYPES[service]
        body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in arguments)
        envelope = ENVELOPE % ('<u:%s xmlns:u="%s">%s</u:%s>' % (name, service_type, body, name))
        extra = [arg for header in headers for arg in ("-H", header)]
        return self.curl("-H", 'Content-Type: text/xml; charset="utf-8"',
                         "-H", 'SOAPACTION: "%s#%s"' % (service_type, name), *extra, "--data-binary", envelope,
                         "%s/_urn:schemas-upnp-org:service:%s_control" % (self.base, service), source=source)

    def query(self, service, variable):
        envelope = ENVELOPE % ('<u:QueryStateVariable xmlns:u="urn:schemas-upnp-org:control-1-0">'
                               '<u:varName>%s</u:varName></u:QueryStateVariable>' % variable)
        return self.curl("-H", 'Content-Type: text/xml; charset="utf-8"',
                         "-H", 'SOAPACTION: "urn:schemas-upnp-org:control-1-0#QueryStateVariable"',
                         "--data-binary", envelope, "%s/_urn:schemas-upnp-org:service:%s_control" % (self.base, service))
