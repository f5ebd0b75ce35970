#!/usr/bin/env python3
"""A local user's client of hvod, speaking the frames itself (run it as uid
65534 with setpriv):

  attacker.py commands DEST CMD COUNT [PAYLOAD-FILE]
      sends COUNT commands at once, reading the answers as they come; prints
      "sent N" when all are written, then, once no answer came for 10 s (or
      after 300 s), one JSON line {"sent", "replies", "ok", "refused"}.
  attacker.py logs SENDER TYPE COUNT TEXT-FILE | --chars N | --nonbmp N
      sends COUNT log records naming SENDER of TYPE with that message (or one
      of N characters "a", or N characters U+10FFFF); prints {"sent", "bytes"}.
  attacker.py flood DEST SECONDS CONNECTIONS
      on CONNECTIONS connections writes commands to DEST back to back for
      SECONDS, reading and dropping the answers; prints "flooding" once all
      are connected, then {"sent", "answers"}.
  attacker.py health MODULE COUNT
      asks for MODULE's health COUNT times, each once the last is answered;
      prints {"asked", "answered"}.
  attacker.py hold BYTES CONNECTIONS
      on each of CONNECTIONS connections sends all but the last byte of a
      frame of BYTES, as far as hvod reads it; prints {"held"} (the bytes
      written) once nothing more went for 2 s, then waits for standard
      input to close.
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
COMMAND, REPLY, LOG, NO_ROUTE, CONTROL = 2, 3, 4, 7, 8
HEALTH_REQUEST = 7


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


def connect():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(SOCKET)
    return sock


def flood(dest, seconds, count):
    socks = [connect() for _ in range(count)]
    for sock in socks:
        sock.setblocking(False)
    head = struct.pack("<iIiiBi", 1010, 1, -1, dest, 0, -1) + bytes([1, 0])
    one = frame(COMMAND, head + struct.pack("<I", 0))
    batch = one * 1024
    pending = {sock: memoryview(batch) for sock in socks}
    sent = answers = 0
    print("flooding", flush=True)
    end = time.monotonic() + seconds
    while time.monotonic() < end and pending:
        readable, writable, _ = select.select(list(pending), list(pending), [], 0.2)
        for sock in readable:
            try:
                got = sock.recv(1 << 20)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                got = b""
            if not got:
                del pending[sock]
                continue
            answers += len(got)
        for sock in writable:
            if sock not in pending:
                continue
            try:
                n = sock.send(pending[sock])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                del pending[sock]
                continue
            rest = pending[sock][n:]
            if len(rest) == 0:
                sent += len(batch) // len(one)
                rest = memoryview(batch)
            pending[sock] = rest
    for sock in socks:
        sock.close()
    print(json.dumps({"sent": sent, "answers": answers // len(one)}), flush=True)


def health(module, count):
    sock = connect()
    sock.settimeout(60)
    request = frame(CONTROL, bytes([HEALTH_REQUEST]) + struct.pack("<i", module))
    data = bytearray()
    answered = 0
    for _ in range(count):
        sock.sendall(request)
        while True:
            if len(data) >= 4 and len(data) - 4 >= struct.unpack_from("<I", data)[0]:
                n = struct.unpack_from("<I", data)[0]
                kind = data[4]
                del data[:4 + n]
                if kind == CONTROL:
                    answered += 1
                    break
                continue
            more = sock.recv(65536)
            if not more:
                break
            data += more
    sock.close()
    print(json.dumps({"asked": count, "answered": answered}), flush=True)


def hold(size, count):
    socks = [connect() for _ in range(count)]
    rest = {}
    for sock in socks:
        sock.setblocking(False)
        rest[sock] = size + 4 - 1
        sock.send(struct.pack("<I", size))
        rest[sock] -= 4
    chunk = bytes(1 << 20)
    held = 0
    last = time.monotonic()
    while time.monotonic() - last < 2 and any(rest.values()):
        _, writable, _ = select.select([], [s for s in socks if rest[s]], [], 0.2)
        for sock in writable:
            try:
                n = sock.send(chunk[:min(len(chunk), rest[sock])])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                rest[sock] = 0
                continue
            rest[sock] -= n
            held += n
            last = time.monotonic()
    print(json.dumps({"held": held}), flush=True)
    sys.stdin.read()
    for sock in socks:
        sock.close()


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
        elif sys.argv[5] == "--nonbmp":
            message = "\U0010ffff" * int(sys.argv[6])
        else:
            with open(sys.argv[5], encoding="utf-8") as f:
                message = f.read()
        logs(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), message)
    elif what == "flood":
        flood(int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]))
    elif what == "health":
        health(int(sys.argv[2]), int(sys.argv[3]))
    elif what == "hold":
        hold(int(sys.argv[2]), int(sys.argv[3]))
    elif what == "locks":
        locks(sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
