"""hvod's socket and frames as the Python tests speak them, and a module
that answers every command."""
import select
import socket
import struct

SOCKET = "/usr/local/Vantrel/hvo/var/hvodsocket"
HELLO, COMMAND, REPLY, CONTROL, DELIVERY = 1, 2, 3, 8, 9
HELLO_OK, PING, PONG = 1, 3, 4


def frame(kind, body):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


def answering_module(stop, registered, module, chars, gather):
    """Registers as `module` and answers every command with `chars`
    characters until `stop` is set; `registered` is set once hvod accepts
    it. With `gather`, the replies to one read go out in one write."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    s.sendall(frame(HELLO, struct.pack("<iB", module, 1)))
    text = struct.pack("<I", chars) + b"\x20\0\0\0" * chars
    data = b""
    while not stop.is_set():
        if not select.select([s], [], [], 0.1)[0]:
            continue
        more = s.recv(1 << 20)
        if not more:
            return
        data += more
        out = []
        while len(data) >= 4 and len(data) >= 4 + struct.unpack_from("<I", data)[0]:
            n = struct.unpack_from("<I", data)[0]
            if data[4] == DELIVERY:
                reply = frame(REPLY, data[5:26] + b"\1\1\1" + text)
                if gather:
                    out.append(reply)
                else:
                    s.sendall(reply)
            elif data[4:6] == bytes([CONTROL, HELLO_OK]):
                registered.set()
            data = data[4 + n:]
        if out:
            s.sendall(b"".join(out))
