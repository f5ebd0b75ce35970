#!/usr/bin/env python3
"""hvod's connection caps and its slow-reader drop, at a small scale:

- with --uid-connections 2 --connections 3, uid 65534 keeps 2 of 3
  connections, uid 65533 then 1 of 2 (all other users together: 3), and
  root keeps all 5 of its own;
- a sender (uid 65534) that sends module 50 commands and never reads the
  1 MiB replies is dropped once 128 MiB of them wait ("peer does not
  read"), and module 50 keeps its connection.

    caps_test.py BUILD    as root, inside tests/ns-run.sh
"""
import json
import os
import subprocess
import sys
import tempfile
import threading

from hubwire import SOCKET, answering_module

FLOOD_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "flood_client.py")
# How long what will come is waited for; a passing run never waits it out.
LEAST_WAIT = 120


def holder(uid, n):
    """A process of `uid` holding n connections; (process, kept)."""
    argv = [sys.executable if uid == 0 else "/usr/bin/python3", FLOOD_PY, "connections", str(n)]
    if uid != 0:
        argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + argv
    p = subprocess.Popen(argv, stdout=subprocess.PIPE)
    said = p.stdout.readline().decode().split()
    return p, int(said[3]) if said[2:3] == ["open"] else -1


def echo_module(stop, registered):
    """Module 50: answers every command with a 1 MiB payload."""
    answering_module(stop, registered, 50, 1 << 18, gather=False)


# Sends commands, reading nothing, until the hub hangs up (for at most
# LEAST_WAIT: on a busy machine the module's replies may come slowly).
SENDER = r"""
import socket, struct, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(%r)
deadline = time.monotonic() + %d
i = 0
while time.monotonic() < deadline:
    body = bytes([2]) + struct.pack("<iIiiBi", 20003, i + 1, -1, 50, 0, -1) + b"\1\0" + struct.pack("<I", 0)
    try:
        s.sendall(struct.pack("<I", len(body)) + body)
    except OSError:
        print("hung up after", i, flush=True)
        break
    i += 1
    time.sleep(0.005)
""" % (SOCKET, LEAST_WAIT)


def main():
    build = sys.argv[1]
    hvoctl = os.path.join(build, "hvoctl/hvoctl")
    work = tempfile.mkdtemp(prefix="ward-caps.")
    log = os.path.join(work, "hvod.jsonl")
    hub = subprocess.Popen([os.path.join(build, "platform/broker/hvod"), "--log", log, "--health-interval", "0",
                            "--uid-connections", "2", "--connections", "3"])
    failures = []

    def check(got, want, what):
        if got != want:
            failures.append("%s: got %r, wanted %r" % (what, got, want))

    procs = []
    stop = threading.Event()
    registered = threading.Event()
    module = threading.Thread(target=echo_module, args=(stop, registered))
    try:
        subprocess.run([hvoctl, "ping", "--wait", str(LEAST_WAIT)], stdout=subprocess.DEVNULL, check=True)
        for uid, n, want in ((65534, 3, 2), (65533, 2, 1), (0, 5, 5)):
            p, kept = holder(uid, n)
            procs.append(p)
            check(kept, want, "uid %d keeps %d of %d connections" % (uid, want, n))
        events = [json.loads(l)["message"] for l in open(log, "rb").read().decode("ascii").splitlines()]
        check(events.count("connection refused: uid 65534 has 2 connections"), 1, "one refusal for uid 65534")
        check(events.count("connection refused: 3 connections of users other than root are open"), 1,
              "one refusal for all other users")
        for p in procs:
            p.terminate()
            p.wait(LEAST_WAIT)

        module.start()
        check(registered.wait(LEAST_WAIT), True, "module 50 registered")
        sender = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                 "-c", SENDER], stdout=subprocess.PIPE, timeout=LEAST_WAIT + 30)
        modules = subprocess.run([hvoctl, "modules"], stdout=subprocess.PIPE).stdout.decode()
        check(any(l.split()[:1] == ["50"] for l in modules.splitlines()), True, "module 50 kept")
        records = [json.loads(l) for l in open(log, "rb").read().decode("ascii").splitlines()]
        dropped = [r for r in records if r["message"] == "connection dropped: peer does not read"]
        check([r["uid"] for r in dropped], [65534], "the sender that does not read is dropped, only it")
        check(sender.stdout.decode().startswith("hung up after"), True, "the sender sees the hang-up")
    finally:
        stop.set()
        if module.is_alive():
            module.join(10)
        for p in procs:
            if p.poll() is None:
                p.kill()
        hub.terminate()
        hub.wait(LEAST_WAIT)
        subprocess.run(["rm", "-rf", work])
    for f in failures:
        print("FAILED " + f)
    if not failures:
        print("passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
