#!/usr/bin/env python3
"""A local user's client of hvod, speaking the frames itself (run it as uid
65534 with setpriv):

  attacker.py commands DEST CMD COUNT [PAYLOAD-FILE]
      sends COUNT commands at once, reading the answers as they come; prints
      "sent N" when all are written, then, once no answer came for 10 s (or
      after 300 s), one JSON line {"sent", "replies", "ok", "refused"}.
  attacker.py logs SENDER TYPE COUNT TEXT-FILE | --chars N
      sends COUNT log records naming SENDER of TYPE with that message (or one
      of N characters); prints {"sent", "bytes"}.
  attacker.py locks PATH...
      opens each file read-only and asks for a shared lock on it, queued
      behind any holder; prints "refused PATH ERRNO" for a file it cannot
      open, "opened" once every open was tried, "held PATH" as each lock is
      granted; then holds them until killed.
"""
import fcntl
import json
import select
import socket
import struct
import sys
import threading
import time

SOCKET = "/usr/local/Vantrel/hvo/var/hvodsocket"
COMMAND, REPLY, LOG, NO_ROUTE = 2, 3, 4, 7


def frame(kind, body):
    return struct.pack("<I", len(body) + 1) + bytes([kind]) + body


def text(s):
    return struct.pack("<I", len(s)) + s.encode("utf-32-le")


def reader(sock, counts, done):
    data = bytearray()
    while not done.is_set():
        if not select.select([sock], [], [], 0.2)[0]:
            continue
        try:
            more = sock.recv(1 << 20)
        except OSError:
            break
        if not more:
            break
        data += more
        start = 0
        while len(data) - start >= 4:
            n = struct.unpack_from("<I", data, start)[0]
            if len(data) - start - 4 < n:
                break
            kind = data[start + 4]
            if kind == REPLY:
                counts["replies"] += 1
                # header is 21 bytes, then status and completed
                if data[start + 5 + 21] and data[start + 5 + 22]:
                    counts["ok"] += 1
            elif kind == NO_ROUTE:
                counts["refused"] += 1
            counts["last"] = time.monotonic()
            start += 4 + n
        del data[:start]


def commands(dest, cmd, count, payload):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(SOCKET)
    counts = {"replies": 0, "ok": 0, "refused": 0, "last": time.monotonic()}
    done = threading.Event()
    t = threading.Thread(target=reader, args=(sock, counts, done), daemon=True)
    t.start()
    body = text(payload) if payload is not None else struct.pack("<I", 0)
    has = 1 if payload is not None else 0
    batch = bytearray()
    for i in range(count):
        head = struct.pack("<iIiiBi", cmd, i + 1, -1, dest, 0, -1) + bytes([1, has])
        batch += frame(COMMAND, head + body)
        if len(batch) > (1 << 20):
            sock.sendall(batch)
            batch = bytearray()
    if batch:
        sock.sendall(batch)
    print("sent %d" % count, flush=True)
    end = time.monotonic() + 300
    counts["last"] = time.monotonic()
    while time.monotonic() < end and time.monotonic() - counts["last"] < 10 and \
            counts["replies"] + counts["refused"] < count:
        time.sleep(0.1)
    done.set()
    t.join()
    sock.close()
    print(json.dumps({"sent": count, "replies": counts["replies"], "ok": counts["ok"],
                      "refused": counts["refused"]}), flush=True)


def logs(sender, type_, count, message):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(SOCKET)
    one = frame(LOG, bytes([0]) + struct.pack("<iii", sender, type_, 1) + text("") + text(message) + text(""))
    sent = 0
    for _ in range(count):
        sock.sendall(one)
        sent += len(one)
    # The hub has read everything once it answers a ping sent after it.
    sock.sendall(frame(8, bytes([3])))
    sock.settimeout(300)
    got = b""
    while len(got) < 6:
        more = sock.recv(64)
        if not more:
            break
        got += more
    sock.close()
    print(json.dumps({"sent": count, "bytes": sent}), flush=True)


def locks(paths):
    def hold(f, path):
        fcntl.lockf(f, fcntl.LOCK_SH)
        print("held %s" % path, flush=True)

    files = []
    for path in paths:
        try:
            files.append((open(path, "rb"), path))
        except OSError as e:
            print("refused %s %d" % (path, e.errno), flush=True)
    print("opened", flush=True)
    for f, path in files:
        threading.Thread(target=hold, args=(f, path), daemon=True).start()
    while True:
        time.sleep(60)


def main():
    what = sys.argv[1]
    if what == "commands":
        payload = None
        if len(sys.argv) > 5:
            with open(sys.argv[5], encoding="utf-8") as f:
                payload = f.read().rstrip("\n")
        commands(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), payload)
    elif what == "logs":
        if sys.argv[5] == "--chars":
            message = "a" * int(sys.argv[6])
        else:
            with open(sys.argv[5], encoding="utf-8") as f:
                message = f.read()
        logs(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), message)
    elif what == "locks":
        locks(sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
