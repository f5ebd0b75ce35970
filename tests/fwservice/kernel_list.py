#!/usr/bin/env python3
"""Prints the kernel rule list of the ipfw stand-in's rules.bin, read with
struct alone (not the project's decoder): one line per record,
"NUMBER ACTION PORTS", ACTION "allow" (opcode 44), "deny" (45) or the last
opcode's number, PORTS the destination-port pairs (opcode 10) as "lo" or
"lo-hi" joined by commas, "-" when there are none. With --addresses two
more fields, SOURCE and DESTINATION: "me" (opcodes 3, 7), the address
(1, 5), "address/width" pairs joined by commas (2, 6), "any" when none.

usage: kernel_list.py [--addresses] RULES_BIN
"""
import struct
import sys

HEADER = 64


def dotted(b, off):
    return ".".join(str(x) for x in b[off:off + 4])


def width(mask):
    return bin(mask).count("1")


def main():
    args = sys.argv[1:]
    addresses = args[:1] == ["--addresses"]
    data = open(args[-1], "rb").read()
    off = 0
    while off + HEADER <= len(data):
        cmd_len, num = struct.unpack_from("<HH", data, off + 18)
        body = data[off + HEADER: off + HEADER + 4 * cmd_len]
        if len(body) != 4 * cmd_len:
            sys.exit("truncated record at %d" % off)
        pos, last, ports = 0, None, []
        ends = {0: "any", 1: "any"}
        while pos < len(body):
            op, flen = body[pos], body[pos + 1] & 0x3F
            if flen == 0:
                sys.exit("zero-length instruction in rule %d" % num)
            if op == 10:
                for p in range(pos + 4, pos + 4 * flen, 4):
                    lo, hi = struct.unpack_from("<HH", body, p)
                    ports.append(str(lo) if lo == hi else "%d-%d" % (lo, hi))
            if op in (3, 7):
                ends[op // 4] = "me"
            elif op in (1, 5):
                ends[op // 4] = dotted(body, pos + 4)
            elif op in (2, 6):
                pairs = range(pos + 4, pos + 4 * flen, 8)
                ends[op // 4] = ",".join("%s/%d" % (dotted(body, p), width(struct.unpack_from(">I", body, p + 4)[0]))
                                         for p in pairs)
            last = op
            pos += 4 * flen
        action = {44: "allow", 45: "deny"}.get(last, str(last))
        fields = [num, action, ",".join(ports) or "-"]
        if addresses:
            fields += [ends[0], ends[1]]
        print(*fields)
        off += HEADER + 4 * cmd_len
    if off != len(data):
        sys.exit("%d stray bytes" % (len(data) - off))


main()
