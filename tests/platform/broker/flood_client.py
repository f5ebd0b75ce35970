#!/usr/bin/env python3
"""A local user flooding hvod, with socket and struct alone.

    flood_client.py connections N     opens N connections and holds them
    flood_client.py frames N MIB      N commands 20000 to module 3 of MIB MiB each
    flood_client.py logs LINES        LINES log lines as fast as it can
    flood_client.py partial N MIB     N connections, each MIB MiB of a 64 MiB
                                      frame it never finishes (until hvod
                                      takes nothing for 1 s, 10 s at most)
Each prints one line of what it did, then waits for SIGTERM (connections) or
ends."""
import resource
import select
import signal
import socket
import struct
import sys
import time

SOCKET = "/usr/local/Vantrel/hvo/var/hvodsocket"
COMMAND, LOG, CONTROL = 2, 4, 8
PING = 3
# How long the hub's answers are waited for, as long as the tests that run
# this wait for what it prints; a passing run never waits it out.
EVENTUALLY = 120


def frame(kind, body):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


def text(s):
    return struct.pack("<I", len(s)) + b"".join(struct.pack("<I", ord(c)) for c in s)


def connections(n):
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    held, refused = [], 0
    for _ in range(n):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(SOCKET)
        except OSError:
            refused += 1
            s.close()
            continue
        held.append(s)
    print("connected %d open %d refused %d limit %d" % (len(held), kept(held), refused, soft), flush=True)
    signal.sigwait([signal.SIGTERM])


def kept(held):
    """How many of the connections the hub kept. It hangs up on those over
    its caps, and answers a ping on the others, whenever it comes to them."""
    ping = frame(CONTROL, bytes([PING]))
    waiting = {}
    poller = select.poll()
    for s in held:
        try:
            s.sendall(ping)
        except OSError:
            continue
        waiting[s.fileno()] = s
        poller.register(s, select.POLLIN)
    answered = 0
    deadline = time.monotonic() + EVENTUALLY
    while waiting and time.monotonic() < deadline:
        for fd, _ in poller.poll(1000):
            poller.unregister(fd)
            try:
                answered += waiting.pop(fd).recv(64) != b""
            except OSError:
                pass
    # Neither answered nor hung up on: still open.
    return answered + len(waiting)


def frames(n, mib):
    chars = (mib << 20) // 4
    head = struct.pack("<iIiiBi", 20000, 1, -1, 3, 0, -1) + b"\1\1" + struct.pack("<I", chars)
    body = b"\x20\0\0\0" * chars
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    for i in range(n):
        s.sendall(struct.pack("<I", 1 + len(head) + len(body)) + bytes([COMMAND]) + head + body)
    print("sent %d frames of %d MiB" % (n, mib), flush=True)
    # Replies (failures) are left unread a while, then the socket closes.
    time.sleep(2)
    s.close()


def logs(lines):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    line = frame(LOG, struct.pack("<Biii", 1, 3, 1, 3) + text("AppProtection") + text("flood " + "x" * 200) + text(""))
    sent = 0
    while sent < lines:
        n = min(256, lines - sent)
        s.sendall(line * n)
        sent += n
    s.close()
    print("sent %d log lines" % sent, flush=True)


def held_connection():
    """A connection the hub keeps. Until it has let go of an earlier flood's
    connections, it hangs up on new ones over its caps: those are made again."""
    deadline = time.monotonic() + EVENTUALLY
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(SOCKET)
        if kept([s]) == 1:
            return s
        s.close()
        if time.monotonic() > deadline:
            sys.exit("the hub kept no connection")
        time.sleep(0.1)


def partial(n, mib):
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    conns = []
    for _ in range(n):
        s = held_connection()
        s.setblocking(False)
        conns.append([s, struct.pack("<I", 64 << 20) + bytes([COMMAND]) + b"\0" * ((mib << 20) - 1), 0])
    end = time.monotonic() + 10
    # hvod drops a frame that gets nothing for a few seconds: what it holds
    # is counted before that.
    last = time.monotonic()
    while time.monotonic() < end and time.monotonic() - last < 1 and any(c[2] < len(c[1]) for c in conns):
        moved = False
        for c in conns:
            if c[2] < len(c[1]):
                try:
                    sent = c[0].send(c[1][c[2]:c[2] + (1 << 20)])
                    c[2] += sent
                    moved = moved or sent > 0
                except BlockingIOError:
                    pass
        if moved:
            last = time.monotonic()
        else:
            time.sleep(0.01)
    print("sent %d MiB" % (sum(c[2] for c in conns) >> 20), flush=True)
    signal.sigwait([signal.SIGTERM])


def main():
    what = sys.argv[1]
    if what == "connections":
        connections(int(sys.argv[2]))
    elif what == "frames":
        frames(int(sys.argv[2]), int(sys.argv[3]))
    elif what == "partial":
        partial(int(sys.argv[2]), int(sys.argv[3]))
    elif what == "logs":
        logs(int(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
