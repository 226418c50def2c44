"""Sends raw HTTP requests (run inside the control namespace) and prints one line per request:
the status line of the answer, or "closed" when the device closed the connection without one.
Usage: raw_requests.py HOST PORT REQUEST_FILE (requests separated by lines of "====")."""

import socket
import sys


def send(host, port, request):
    with socket.create_connection((host, port), timeout=5) as sock:
        sock.sendall(request)
        data = b""
        try:
            while b"\r\n" not in data:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            return "timeout"
    return data.split(b"\r\n", 1)[0].decode(errors="replace") if data else "closed"


def main():
    host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    for block in open(path, "rb").read().split(b"\n====\n"):
        request = block.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        print(send(host, port, request), flush=True)


if __name__ == "__main__":
    main()
