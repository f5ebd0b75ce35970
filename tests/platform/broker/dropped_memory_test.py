#!/usr/bin/env python3
"""hvod gives back the memory of connections it dropped: uids 65534 and
65533, 64 connections each, send module 51 commands and never read its
16 KiB replies until hvod drops them ("peer does not read"); once hvod
answers a ping after that, it holds less than 32 MiB resident (7 MiB here
of a peak of 285 to 293 MiB; 100 to 140 MiB before, the commands the
senders had queued for the slower module, which it still held).

    dropped_memory_test.py BUILD    as root, inside tests/ns-run.sh
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from hubwire import CONTROL, PING, PONG, SOCKET, answering_module, frame

# How long what will come is waited for; a passing run never waits it out.
LEAST_WAIT = 120


def module(stop, registered):
    """Module 51: answers every command with 4,096 characters (16 KiB)."""
    answering_module(stop, registered, 51, 4096, gather=True)


# 64 connections sending commands to module 51 and reading nothing, until
# hvod hangs up on every one (for at most LEAST_WAIT).
SENDER = r"""
import socket, struct, time
socks = []
for _ in range(64):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(%r)
    s.setblocking(False)
    socks.append(s)
deadline = time.monotonic() + %d
i = 0
while socks and time.monotonic() < deadline:
    for s in list(socks):
        i += 1
        body = bytes([2]) + struct.pack("<iIiiBi", 20003, i, -1, 51, 0, -1) + b"\1\0" + struct.pack("<I", 0)
        try:
            s.send(struct.pack("<I", len(body)) + body)
        except BlockingIOError:
            pass
        except OSError:
            socks.remove(s)
    time.sleep(0.001)
print(len(socks), flush=True)
""" % (SOCKET, LEAST_WAIT)


def pong(wait):
    """Root's ping, once hvod answers it."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(wait)
    try:
        s.connect(SOCKET)
        s.sendall(frame(CONTROL, bytes([PING])))
        got = b""
        while len(got) < 6:
            more = s.recv(6 - len(got))
            if not more:
                raise SystemExit("hvod hung up on a ping")
            got += more
        if got[4:6] != bytes([CONTROL, PONG]):
            raise SystemExit("hvod answered a ping with %r" % got)
    finally:
        s.close()


def status(pid, key):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return -1


def main(build):
    hvod = os.path.join(build, "platform/broker/hvod")
    with open(hvod, "rb") as f:
        if b"__asan_init" in f.read():
            print("skipped: a sanitizer's allocator keeps freed memory on purpose")
            return
    work = tempfile.mkdtemp(prefix="ward-memory.")
    hub = subprocess.Popen([hvod, "--log", os.path.join(work, "hvod.jsonl"), "--health-interval", "0"])
    stop = threading.Event()
    registered = threading.Event()
    answering = threading.Thread(target=module, args=(stop, registered))
    try:
        began = time.monotonic()
        while not os.path.exists(SOCKET):
            if time.monotonic() - began > LEAST_WAIT:
                raise SystemExit("hvod did not start")
            time.sleep(0.05)
        answering.start()
        if not registered.wait(LEAST_WAIT):
            raise SystemExit("module 51 did not register")
        senders = [subprocess.Popen(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
                                     "/usr/bin/python3", "-c", SENDER], stdout=subprocess.PIPE)
                   for uid in (65534, 65533)]
        left = [int(p.communicate(timeout=LEAST_WAIT + 30)[0]) for p in senders]
        if left != [0, 0]:
            raise SystemExit("connections not dropped: %r" % left)
        # Answered in a pass after the one that closed the last of them.
        pong(LEAST_WAIT)
        peak = status(hub.pid, "VmHWM")
        rss = status(hub.pid, "VmRSS")
        print("hvod's peak %d KiB, resident after the drops %d KiB" % (peak, rss))
        # hvod alone, idle, holds about 5 MiB.
        if rss >= 32 * 1024:
            raise SystemExit("hvod kept %d KiB of its peak %d KiB resident after the drops" % (rss, peak))
    finally:
        stop.set()
        if answering.is_alive():
            answering.join(10)
        hub.terminate()
        hub.wait(LEAST_WAIT)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main(sys.argv[1])
