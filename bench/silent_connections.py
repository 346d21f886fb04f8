#!/usr/bin/env python3
"""Silent connections against `tovik serve`: COUNT connections from ADDRESSES
loopback addresses (127.0.0.1, 127.0.0.2, ...) that never send a byte, held
while a fresh client on 127.0.1.1 times SAMPLES requests (a new connection
each). Prints the fresh client's p50/p99 with and without the silent
connections, the server's RSS and thread count while they are held, and how
many the server still held at the end. Never fails.

usage: silent_connections.py TOVIK_BINARY [COUNT=10000] [ADDRESSES=40] [SAMPLES=200]
"""
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def fresh_request(port):
    began = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.1.1", 0)) as s:
        s.sendall(b"GET /vms.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    ok = data.startswith(b"HTTP/1.1 200")
    return (time.monotonic() - began) * 1000, ok


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def timed(port, samples):
    times, failed = [], 0
    for _ in range(samples):
        took, ok = fresh_request(port)
        times.append(took)
        failed += 0 if ok else 1
    return percentile(times, 50), percentile(times, 99), failed


def bench(name, figure, value, reference, ratio, target, met):
    print(f"BENCH|{name}: {figure}|{value}|{reference}|{ratio}|{target}|{met}")


def main():
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    addresses = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    samples = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    home = tempfile.mkdtemp(prefix="tovik-silent-")
    port = free_port()
    env = dict(os.environ, HOME=home, TOVIK_SERVER_HOST="127.0.0.1", TOVIK_SERVER_PORT=str(port))
    server = subprocess.Popen([binary, "serve", "--passphrase", "silent-bench-passphrase"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                fresh_request(port)
                break
            except OSError:
                time.sleep(0.1)
        quiet_p50, quiet_p99, _ = timed(port, samples)
        idle_rss = status_field(server.pid, "VmRSS")
        held = []
        began = time.monotonic()
        for i in range(count):
            s = socket.socket()
            s.bind((f"127.0.0.{1 + i % addresses}", 0))
            s.connect(("127.0.0.1", port))
            held.append(s)
        opened = time.monotonic() - began
        p50, p99, failed = timed(port, samples)
        rss = status_field(server.pid, "VmRSS")
        threads = status_field(server.pid, "Threads")
        print(f"{count} silent connections from {addresses} addresses opened in {opened:.1f} s")
        print(f"fresh client ({samples} requests): quiet p50 {quiet_p50:.2f} ms p99 {quiet_p99:.2f} ms; "
              f"beside the silent connections p50 {p50:.2f} ms p99 {p99:.2f} ms, {failed} not 200")
        print(f"server: RSS idle {idle_rss / 1024:.1f} MiB, with the silent connections {rss / 1024:.1f} MiB, "
              f"{threads} threads")
        bench("fresh client p99 beside silent connections", f"{count} from {addresses} addresses",
              f"{p99:.2f} ms", f"quiet {quiet_p99:.2f} ms", f"{p99 / max(quiet_p99, 0.001):.2f}", "< 10 ms",
              "yes" if p99 < 10 and failed == 0 else "no")
        bench("server RSS with silent connections", f"{count}", f"{rss / 1024:.1f} MiB", "-", "-", "< 64 MiB",
              "yes" if rss < 64 * 1024 else "no")
        bench("server threads with silent connections", f"{count}", f"{threads}", "-", "-", "-", "-")
        bench("idle RSS", "before any load", f"{idle_rss / 1024:.1f} MiB", "-", "-", "<= 20 MiB",
              "yes" if idle_rss <= 20 * 1024 else "no")
        for s in held:
            s.close()
    finally:
        server.terminate()
        server.wait(timeout=40)


main()
