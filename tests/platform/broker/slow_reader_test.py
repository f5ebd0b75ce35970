#!/usr/bin/env python3
"""A module that reads slowly is kept, and what it cannot take is refused to
its sender: module 50 reads 64 KiB every 50 ms while uid 65534 sends it 8
commands of 63 MiB. hvod queues what fits (128 MiB a connection), answers
the rest at once with a failure reply (NO_ROUTE, reason 3, busy), keeps
module 50 registered, and answers root's pings throughout: a ping sent once
the commands are queued is answered while module 50 has not yet read what
was queued for it, where a hub that waited on the slow reader would answer
only after the queue's whole drain. An order of events, not a time: the
module's pace (at most 1.25 MiB/s, whatever the machine's load) keeps
bytes in the queue for at least 100 s.

    slow_reader_test.py BUILD    as root, inside tests/ns-run.sh
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SOCKET = "/usr/local/Vantrel/hvo/var/hvodsocket"
HELLO = 1
CONTROL, PING, PONG = 8, 3, 4
# How long what will come is waited for; a passing run never waits it out.
LEAST_WAIT = 120


def ping():
    """Root's ping on a connection of its own; True once the pong came."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # Only so that a hub that never answers fails here rather than at
    # ctest's time-out; what is checked is the order of events.
    s.settimeout(LEAST_WAIT)
    try:
        s.connect(SOCKET)
        s.sendall(frame(CONTROL, bytes([PING])))
        got = b""
        while len(got) < 6:
            more = s.recv(64)
            if not more:
                return False
            got += more
        return got[4:6] == bytes([CONTROL, PONG])
    except OSError:
        return False
    finally:
        s.close()


def frame(kind, body):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


def main():
    build = sys.argv[1]
    hvoctl = os.path.join(build, "hvoctl/hvoctl")
    work = tempfile.mkdtemp(prefix="ward-slow.")
    log = os.path.join(work, "hvod.jsonl")
    hub = subprocess.Popen([os.path.join(build, "platform/broker/hvod"), "--log", log, "--health-interval", "0"])
    failures = []
    stop = threading.Event()
    try:
        subprocess.run([hvoctl, "ping", "--wait", str(LEAST_WAIT)], stdout=subprocess.DEVNULL, check=True)
        module = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        module.connect(SOCKET)
        module.sendall(frame(HELLO, struct.pack("<iB", 50, 1)))
        read = [0]  # bytes module 50 has read

        def slow():
            module.settimeout(0.05)
            while not stop.is_set():
                try:
                    read[0] += len(module.recv(64 << 10))
                except socket.timeout:
                    pass
                time.sleep(0.05)

        reader = threading.Thread(target=slow)
        reader.start()

        slowest = [0.0]

        def pings():
            while not stop.is_set():
                t0 = time.monotonic()
                if not ping():
                    failures.append("a ping failed")
                slowest[0] = max(slowest[0], time.monotonic() - t0)
                time.sleep(0.02)

        pinger = threading.Thread(target=pings)
        pinger.start()

        # The sender, as uid 65534, in a child. The hub answers its ping
        # after its commands (it reads a connection's frames in order): every
        # busy reply has come before the pong.
        script = r"""
import socket, struct, sys
chars = (63 << 20) // 4
body = b"\x20\0\0\0" * chars
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(%r)
for i in range(8):
    head = struct.pack("<iIiiBi", 20000, i + 1, -1, 50, 0, -1) + b"\1\1" + struct.pack("<I", chars)
    s.sendall(struct.pack("<I", 1 + len(head) + len(body)) + bytes([2]) + head + body)
s.sendall(struct.pack("<I", 2) + bytes([%d, %d]))
s.settimeout(%d)
data = b""
busy = 0
try:
    while True:
        more = s.recv(65536)
        if not more:
            break
        data += more
        while len(data) >= 4 and len(data) >= 4 + struct.unpack_from("<I", data)[0]:
            n = struct.unpack_from("<I", data)[0]
            if data[4:4 + n] == bytes([%d, %d]):
                print(busy)
                sys.exit(0)
            # NO_ROUTE: kind, a 21-byte header, the reason.
            if data[4] == 7 and n == 23 and data[26] == 3:
                busy += 1
            data = data[4 + n:]
except socket.timeout:
    pass
print("no pong after %%d busy replies" %% busy)
""" % (SOCKET, CONTROL, PING, LEAST_WAIT, CONTROL, PONG)
        sender = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                 "-c", script], stdout=subprocess.PIPE, timeout=2 * LEAST_WAIT)
        said = sender.stdout.decode().strip()
        busy = int(said) if said.isdigit() else -1
        if busy < 0:
            failures.append("the sender: " + said)
        # What hvod queued for module 50: the texts of the commands it took
        # (their frames hold a little more).
        queued = (8 - busy) * (63 << 20)
        answered = ping()
        read_then = read[0]
        modules = subprocess.run([hvoctl, "modules"], stdout=subprocess.PIPE).stdout.decode()
        stop.set()
        pinger.join()
        reader.join()
        if not 1 <= busy <= 6:
            failures.append("%d of 8 commands refused as busy, wanted 1 to 6 (two fit the queue)" % busy)
        if not any(l.split()[:1] == ["50"] for l in modules.splitlines()):
            failures.append("module 50 was dropped: " + open(log).read()[-2000:])
        if not answered:
            failures.append("root's ping after the commands was not answered")
        elif busy < 8 and read_then >= queued:
            failures.append("root's ping was answered only once module 50 had read all %d bytes queued for it"
                            % queued)
        module.close()
    finally:
        stop.set()
        hub.terminate()
        hub.wait(LEAST_WAIT)
        subprocess.run(["rm", "-rf", work])
    for f in failures:
        print("FAILED " + f)
    if not failures:
        print("passed: %d commands refused as busy, module 50 kept; a ping answered with %d of %d queued bytes "
              "read (%.2f s slowest ping)" % (busy, read_then, queued, slowest[0]))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
