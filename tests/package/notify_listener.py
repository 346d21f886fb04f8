#!/usr/bin/env python3
"""A service manager's notification socket for the package test.

Binds a unix datagram socket at PATH and appends one line per message to LOG:
the seconds since start and the message with its lines joined by '|'. On the
first READY=1 it connects to 127.0.0.1:PORT at once and logs
"port-listening" or "port-closed", so the test can tell whether the port was
open when readiness was announced. Ends after LIMIT seconds at most.
"""
import socket
import sys
import time

path, log_path, port, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
started = time.monotonic()
server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
server.bind(path)
server.settimeout(0.5)
ready_seen = False
with open(log_path, "a", buffering=1) as log:
    log.write("listening\n")
    while time.monotonic() - started < limit:
        try:
            data = server.recv(4096)
        except socket.timeout:
            continue
        message = data.decode("utf-8", "replace")
        log.write("%.3f %s\n" % (time.monotonic() - started, message.replace("\n", "|")))
        if not ready_seen and "READY=1" in message.split("\n"):
            ready_seen = True
            probe = socket.socket()
            probe.settimeout(1)
            state = "port-listening" if probe.connect_ex(("127.0.0.1", port)) == 0 else "port-closed"
            probe.close()
            log.write(state + "\n")
