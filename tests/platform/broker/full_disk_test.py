#!/usr/bin/env python3
"""hvod's log on a disk that fills and empties again: a 256 KiB tmpfs holds
the log; records sent while it is full are lost, but every line of the
log parses, the first line written once there is room says how many were
lost, and the records sent after are there.

    full_disk_test.py BUILD    as root, inside tests/ns-run.sh
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SOCKET = "/usr/local/Vantrel/hvo/var/hvodsocket"
LOG, CONTROL = 4, 8
PING, PONG = 3, 4
# How long what will come is waited for; a passing run never waits it out.
LEAST_WAIT = 120


def frame(kind, body):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


def text(s):
    return struct.pack("<I", len(s)) + s.encode("utf-32-le")


def send_records(messages):
    """LOG frames with these messages, then a ping on the same connection:
    its answer means hvod has handled every record."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(LEAST_WAIT)
    s.connect(SOCKET)
    for m in messages:
        s.sendall(frame(LOG, struct.pack("<Biii", 0, 3, 1, 2) + text("test") + text(m) + text("")))
    s.sendall(frame(CONTROL, bytes([PING])))
    data = b""
    while len(data) < 6:
        more = s.recv(64)
        if not more:
            raise SystemExit("hvod hung up before its answer")
        data += more
    s.close()
    if data[4:6] != bytes([CONTROL, PONG]):
        raise SystemExit("no PONG: %r" % data)


def fill(path):
    """Writes `path` until the disk refuses: the bytes written."""
    written = 0
    with open(path, "wb", buffering=0) as f:
        while True:
            try:
                written += f.write(b"x" * 4096)
            except OSError:
                return written


def main(build):
    work = tempfile.mkdtemp(prefix="hvod-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "hvod-full", work], check=True)
    log = os.path.join(work, "hvod.jsonl")
    hub = subprocess.Popen([os.path.join(build, "platform/broker/hvod"), "--log", log, "--health-interval", "0"],
                           stderr=subprocess.PIPE)
    try:
        began = time.monotonic()
        while not os.path.exists(SOCKET):
            if time.monotonic() - began > LEAST_WAIT or hub.poll() is not None:
                raise SystemExit("hvod did not start")
            time.sleep(0.05)
        send_records(["before %d" % i for i in range(3)])
        filler = os.path.join(work, "filler")
        fill(filler)
        # Lines of 3,000 characters: the first goes partly into what is
        # left of the log's last page, the rest find no room at all.
        full = ["full %d %s" % (i, "y" * 3000) for i in range(20)]
        send_records(full)
        os.unlink(filler)
        send_records(["after %d" % i for i in range(3)])
        hub.send_signal(signal.SIGTERM)
        hub.wait(LEAST_WAIT)
        said = hub.stderr.read().decode()
        if "No space left on device" not in said:
            raise SystemExit("hvod did not say the disk was full: %r" % said)
        records = []
        with open(log, "rb") as f:
            content = f.read()
        if not content.endswith(b"\n"):
            raise SystemExit("the log ends inside a line")
        for n, line in enumerate(content.split(b"\n")[:-1], 1):
            try:
                records.append(json.loads(line))
            except ValueError:
                raise SystemExit("line %d does not parse: %r" % (n, line[:200]))
        messages = [r["message"] for r in records]
        for m in ["before %d" % i for i in range(3)] + ["after %d" % i for i in range(3)]:
            if m not in messages:
                raise SystemExit("%r is not in the log" % m)
        kept = sum(m in messages for m in full)
        notes = [m for m in messages if m.endswith(" lines not logged: No space left on device")]
        if len(notes) != 1:
            raise SystemExit("want one line saying what was lost, got %r" % notes)
        lost = int(notes[0].split()[0])
        # Each record went to the shared log alone (uid 0 sent it with no
        # provoker, so also to root's file: counted there separately).
        if kept + lost != len(full):
            raise SystemExit("%d records kept and %d said lost, of %d" % (kept, lost, len(full)))
        if messages.index(notes[0]) > messages.index("after 0"):
            raise SystemExit("the loss is told after the next record")
        print("ok: %d of %d records kept, %d told lost" % (kept, len(full), lost))
    finally:
        if hub.poll() is None:
            hub.kill()
            hub.wait()
        subprocess.run(["umount", "-l", work])
        os.rmdir(work)


if __name__ == "__main__":
    main(sys.argv[1])
