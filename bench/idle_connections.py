#!/usr/bin/env python3
"""Holds N idle keep-alive HTTP/1.1 connections to host:port.

Each connection sends one GET (with the given headers), reads the whole reply
(Content-Length framed) and then stays open and silent. Once all are open it
writes "ready <open>" to stdout and waits; on SIGTERM/SIGINT it writes
"still-open <n>" (connections the server has not closed) and exits.

usage: idle_connections.py HOST PORT COUNT PATH [HEADER ...]
"""
import resource
import signal
import socket
import sys


def read_reply(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the reply head")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = head.split(b"\r\n", 1)[0]
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the reply body")
        body += chunk
    return status


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    host, port, count, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    headers = "".join(h + "\r\n" for h in sys.argv[5:])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
    request = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\n{headers}"
               "Connection: keep-alive\r\n\r\n").encode()
    sockets, failed, statuses = [], 0, {}
    for _ in range(count):
        try:
            sock = socket.create_connection((host, port), timeout=10)
            sock.sendall(request)
            status = read_reply(sock)
            statuses[status] = statuses.get(status, 0) + 1
            sockets.append(sock)
        except OSError as error:
            failed += 1
            if failed == 1:
                print(f"first failure: {error}", file=sys.stderr, flush=True)

    def finish(*_):
        print(f"still-open {sum(still_open(s) for s in sockets)}", flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    summary = ", ".join(f"{k.decode(errors='replace')} x{v}" for k, v in statuses.items())
    print(f"ready {len(sockets)} failed {failed} ({summary})", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
