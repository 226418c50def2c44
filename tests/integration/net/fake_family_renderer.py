#!/usr/bin/python3
"""A stand-in for a remote screen of the family: the ConnectionManager and AVTransport control
paths with the controller token, as a renderer of the family answers them. Prints one line per
action ("ACTION name ...") and, for an accepted transport URI, the stream it would play."""
import re
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

TOKEN = "0d2a4f0c-1b3e"
authorized = set()


def envelope(inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' + inner +
            '</s:Body></s:Envelope>')


def fault(code, text):
    return envelope('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
                    '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
                    '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault>' % (code, text))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("CONTENT-LENGTH", str(len(data)))
        self.send_header("CONTENT-TYPE", 'text/xml; charset="utf-8"')
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode(errors="replace")
        action = (self.headers.get("SOAPACTION") or "").strip('"').split("#")[-1]
        peer = self.client_address[0]
        print("ACTION %s from %s path %s" % (action, peer, self.path), flush=True)
        if action == "GetAuthorization":
            self.answer(200, envelope('<u:GetAuthorizationResponse xmlns:u="urn:schemas-upnp-org:service:'
                                      'ConnectionManager:1"><Token>%s</Token></u:GetAuthorizationResponse>' % TOKEN))
        elif action == "SetAuthorization":
            token = re.search(r"<Token>(.*?)</Token>", body)
            if token and token.group(1) == TOKEN:
                authorized.add(peer)
                self.answer(200, envelope('<u:SetAuthorizationResponse xmlns:u="urn:schemas-upnp-org:service:'
                                          'ConnectionManager:1"></u:SetAuthorizationResponse>'))
            else:
                self.answer(500, fault(402, "Invalid Args"))
        elif action in ("SetAVTransportURI", "Stop"):
            if peer not in authorized:
                self.answer(500, fault(401, "Invalid Action"))
                return
            if action == "SetAVTransportURI":
                uri = re.search(r"<CurrentURI>(.*?)</CurrentURI>", body).group(1)
                meta = re.search(r"<CurrentURIMetaData>(.*?)</CurrentURIMetaData>", body).group(1)
                print("AVTransportURI %s metadata %s" % (uri, meta), flush=True)
                print("webrtc://%s/live/livestream" % uri, flush=True)
            self.answer(200, envelope('<u:%sResponse xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">'
                                      '</u:%sResponse>' % (action, action)))
        else:
            self.answer(500, fault(401, "Invalid Action"))


if __name__ == "__main__":
    server = HTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
    print("READY", flush=True)
    server.serve_forever()
