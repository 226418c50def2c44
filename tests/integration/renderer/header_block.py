"""Requests with large header blocks (run inside the control namespace); prints one JSON line per
case: what the device answered (its status line, "closed" or "timeout") and how many header bytes
had gone out by then. Each case is bounded: at most 1 MiB sent and 10 s of waiting.
Usage: header_block.py HOST PORT"""

import json
import select
import socket
import sys
import time

LIMIT = 1 << 20


def filler(count, width=100):
    """count header lines of `width` bytes each, CR LF included."""
    return b"".join(b"X-Filler-%06d: %s\r\n" % (i, b"a" * (width - 19)) for i in range(count))


def status_line(sock, deadline):
    data = b""
    while b"\r\n" not in data:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return "timeout"
        sock.settimeout(remaining)
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            return "timeout"
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n", 1)[0].decode(errors="replace") if data else "closed"


def whole(host, port, header_bytes):
    """A GET of the description whose header block (about header_bytes) is sent at once."""
    head = b"GET /description.xml HTTP/1.1\r\nHOST: %s:%d\r\n" % (host.encode(), port)
    request = head + filler(header_bytes // 100) + b"\r\n"
    with socket.create_connection((host, port), timeout=10) as sock:
        sock.sendall(request)
        return {"status": status_line(sock, time.monotonic() + 10), "sent": len(request)}


def endless(host, port):
    """Header lines that never end, sent while the device takes them (up to 1 MiB); then the
    answer, if any comes."""
    head = b"GET /description.xml HTTP/1.1\r\nHOST: %s:%d\r\n" % (host.encode(), port)
    line = filler(1)
    sent = 0
    with socket.create_connection((host, port), timeout=10) as sock:
        sock.sendall(head)
        sent += len(head)
        sock.setblocking(False)
        deadline = time.monotonic() + 10
        while sent < LIMIT and time.monotonic() < deadline:
            readable, writable, _ = select.select([sock], [sock], [], 0.5)
            if readable:
                break  # an answer, or the close
            if writable:
                try:
                    sent += sock.send(line * 40)
                except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                    break
        sock.setblocking(True)
        return {"status": status_line(sock, time.monotonic() + 10), "sent": sent}


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    print(json.dumps({"case": "12 KiB at once", **whole(host, port, 12 * 1024)}), flush=True)
    print(json.dumps({"case": "20 KiB at once", **whole(host, port, 20 * 1024)}), flush=True)
    print(json.dumps({"case": "never ending", **endless(host, port)}), flush=True)


if __name__ == "__main__":
    main()
