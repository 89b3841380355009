#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that holds every chunk it passes on for a fixed
time, in each direction: a network of that latency between a client and a
server on this machine.

    delay-proxy.py UPSTREAM_PORT ONE_WAY_MS PORT_FILE

It listens on a port the kernel hands out and writes it to PORT_FILE; it
runs until it is ended (by its process id). On SIGTERM it writes to stdout
how many connections and chunks it passed on.
"""
import collections
import os
import signal
import socket
import sys
import threading
import time

upstream_port = int(sys.argv[1])
delay = float(sys.argv[2]) / 1000.0
port_file = sys.argv[3]

counts = collections.Counter()
counts_lock = threading.Lock()


def count(what, n=1):
    with counts_lock:
        counts[what] += n


def relay(source, target, direction):
    """Reads chunks from source and sends each to target delay seconds
    after it came, in order."""
    queue = collections.deque()
    ready = threading.Condition()
    done = [False]

    def send():
        while True:
            with ready:
                while not queue and not done[0]:
                    ready.wait()
                if not queue:
                    break
                due, chunk = queue.popleft()
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            try:
                target.sendall(chunk)
            except OSError:
                break
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    while True:
        try:
            chunk = source.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        count(direction + " chunks")
        count(direction + " bytes", len(chunk))
        with ready:
            queue.append((time.monotonic() + delay, chunk))
            ready.notify()
    with ready:
        done[0] = True
        ready.notify()
    sender.join()


def serve(client):
    count("connections")
    try:
        server = socket.create_connection(("127.0.0.1", upstream_port))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    back = threading.Thread(target=relay, args=(server, client, "server-to-client"), daemon=True)
    back.start()
    relay(client, server, "client-to-server")
    back.join()
    client.close()
    server.close()


def report(*_):
    with counts_lock:
        for what in sorted(counts):
            print(f"{what} {counts[what]}", flush=True)
    sys.exit(0)


signal.signal(signal.SIGTERM, report)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(128)
with open(port_file + ".part", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".part", port_file)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
