"""Authorized SOAP actions per second and their latency, against the renderer in its own network
namespace, from 1 and from 8 concurrent controllers (one process each) in another namespace.
Prints figures only. Needs root (network namespaces).

Usage: /usr/bin/python3 bench/renderer/soap_throughput.py RENDERER_HOST WEBROOT [SECONDS]
(RENDERER_HOST: build/default/tests/integration/renderer/renderer_host)"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration", "common"))

from netns_pair import RENDERER_IP, NetnsPair, RendererHost  # noqa: E402
from soap_client import Renderer  # noqa: E402

# Runs inside the control namespace: N processes send GetTransportInfo back to back for the given
# time (each request on its own connection, as pupnp closes it), then the latencies are merged.
LOAD = r'''
import multiprocessing, socket, sys, time
host, port, controllers, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
body = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:GetTransportInfo '
        'xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID></u:GetTransportInfo>'
        '</s:Body></s:Envelope>').encode()
request = ("POST /_urn:schemas-upnp-org:service:AVTransport_control HTTP/1.1\r\nHOST: %s:%d\r\n"
           "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1"
           "#GetTransportInfo\"\r\nCONTENT-LENGTH: %d\r\n\r\n" % (host, port, len(body))).encode() + body

def controller(queue):
    latencies, errors = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            with socket.create_connection((host, port), timeout=5) as s:
                s.sendall(request)
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            if data.startswith(b"HTTP/1.1 200") and b"NO_MEDIA_PRESENT" in data:
                latencies.append(time.monotonic() - start)
            else:
                errors += 1
        except OSError:
            errors += 1
    queue.put((latencies, errors))

queue = multiprocessing.Queue()
workers = [multiprocessing.Process(target=controller, args=(queue,)) for _ in range(controllers)]
for w in workers: w.start()
results = [queue.get() for _ in workers]
for w in workers: w.join()
latencies = sorted(l for r in results for l in r[0])
errors = sum(r[1] for r in results)
def pct(p): return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000 if latencies else float("nan")
print("controllers=%d answered=%d errors=%d actions_per_s=%.0f p50_ms=%.2f p99_ms=%.2f"
      % (controllers, len(latencies), errors, len(latencies) / seconds, pct(0.50), pct(0.99)))
'''


def main():
    host_binary, webroot = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    with NetnsPair("b") as pair, RendererHost(pair, host_binary, webroot) as host:
        if host.start != 0:
            sys.exit("renderer start failed: %d" % host.start)
        answer = Renderer(pair, RENDERER_IP, host.port).action(
            "ConnectionManager", "SetAuthorization", [("Token", host.token), ("Enable", "1")])
        if answer.http_status != 200:
            sys.exit("SetAuthorization failed: %r" % answer)
        for controllers in (1, 8):
            result = subprocess.run(["ip", "netns", "exec", pair.control_ns, "/usr/bin/python3", "-c", LOAD,
                                     RENDERER_IP, str(host.port), str(controllers), str(seconds)],
                                    capture_output=True, text=True, timeout=seconds + 60)
            print(result.stdout.strip() or result.stderr.strip(), flush=True)


if __name__ == "__main__":
    main()
