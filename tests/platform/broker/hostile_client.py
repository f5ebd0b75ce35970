#!/usr/bin/env python3
"""Plays module 102 on hvod's socket with socket and struct alone, sends one
hostile frame and reports whether the hub closed the connection.

    hostile_client.py CASE    prints "closed" or "open"
    hostile_client.py --unregistered CASE [MESSAGE]
        the same without registering; CASE may also be log-as-3: a log line
        MESSAGE that claims the daemon's sender 3
"""
import os
import socket
import struct
import sys

SOCKET = "/usr/local/Vantrel/hvo/var/hvodsocket"
HELLO, COMMAND, REPLY, LOG, CONTROL = 1, 2, 3, 4, 8
HELLO_OK, PING, PONG = 1, 3, 4
# How long an answer that will come is waited for, as in the tests that run
# this; a passing run never waits it out.
EVENTUALLY = 30


def frame(kind, body=b""):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


def header(cmd=1, w1=1, w2=-1, dest=3, flag=0, w3=-1):
    return struct.pack("<iIiiBi", cmd, w1, w2, dest, flag, w3)


def text(s):
    return struct.pack("<I", len(s)) + b"".join(struct.pack("<I", ord(c)) for c in s)


CASES = {
    # length field alone claims 4 GiB
    "huge-length": struct.pack("<I", 0xFFFFFFFF) + bytes([COMMAND]),
    # 100 bytes announced, 10 sent, then the write side closes
    "truncated": struct.pack("<I", 100) + bytes([COMMAND]) + b"\0" * 9,
    "unknown-kind": frame(99, b"abc"),
    # a text of 2^30 characters inside a frame of a few bytes
    "text-count": frame(COMMAND, header() + b"\0\0" + struct.pack("<I", 1 << 30) + b"\0\0\0\0"),
    "zero-length": struct.pack("<I", 0),
    # a well-formed reply to nothing: dropped, the connection stays
    "unrouted-reply": frame(REPLY, header(cmd=60001, w1=4242, w2=3, dest=102, w3=9999) + b"\1\1\0" + text("")),
}


def flood(s):
    """4,097 commands to itself that it never answers: the hub keeps 4,096,
    and tells it (NO_ROUTE, busy) of the one it let go."""
    s.sendall(b"".join(frame(COMMAND, header(cmd=60000, w1=i + 1, dest=102) + b"\0\0" + text(""))
                       for i in range(4097)))
    s.settimeout(EVENTUALLY)
    got = 0
    # Each comes back with this process's credentials: uid, gid and the
    # supplementary groups.
    want = 4097 * (4 + 1 + 21 + 2 + 12 + 4 * len(os.getgroups()) + 4) + (4 + 1 + 21 + 1)
    try:
        while got < want:
            data = s.recv(65536)
            if not data:
                print("closed")
                return 0
            got += len(data)
    except socket.timeout:
        pass
    print("open" if got == want else "got %d of %d bytes" % (got, want))
    return 0


def main():
    args = sys.argv[1:]
    register = args[0] != "--unregistered"
    if not register:
        args = args[1:]
    case = args[0]
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    if register:
        s.sendall(frame(HELLO, struct.pack("<iB", 102, 0)))
        answer = s.recv(64)
        if len(answer) < 6 or answer[4] != CONTROL or answer[5] != HELLO_OK:
            print("not registered")
            return 1
    if case == "log-as-3":
        # HVO_LOG_MSG's frame: kind msg, sender 3, type 1, level 3.
        s.sendall(frame(LOG, struct.pack("<Biii", 1, 3, 1, 3) + text("AppProtection") + text(args[1]) + text("")))
        s.close()
        print("sent")
        return 0
    if case == "flood":
        return flood(s)
    print("open" if kept_after(s, CASES[case], case != "truncated") else "closed")
    return 0


def kept_after(s, data, then_ping):
    """Sends `data`; then a ping the hub answers only on a connection it
    kept (it reads frames in order), or, without one, the end of writing.
    False once the hub closed the connection."""
    s.settimeout(EVENTUALLY)
    try:
        s.sendall(data + (frame(CONTROL, bytes([PING])) if then_ping else b""))
        if not then_ping:
            s.shutdown(socket.SHUT_WR)
        got = b""
        while True:
            more = s.recv(4096)
            if not more:
                return False
            got += more
            while len(got) >= 4 and len(got) >= 4 + struct.unpack_from("<I", got)[0]:
                n = struct.unpack_from("<I", got)[0]
                if got[4:4 + n] == bytes([CONTROL, PONG]):
                    return True
                got = got[4 + n:]
    except socket.timeout:
        return True
    except (BrokenPipeError, ConnectionResetError):
        return False


if __name__ == "__main__":
    sys.exit(main())
