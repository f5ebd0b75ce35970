#!/usr/bin/env python3
"""Repeated prefixes and REX bytes that do not come right before the opcode,
over every opcode-map slot of the oracle sweep: each such instruction must
print exactly what the instruction without the extra bytes prints, and be
longer by just those bytes. (objdump prints the extra bytes as prefix words
of their own, "data16" or a lone "rex.W", and decodes the rest as the plain
form, which the oracle sweep compares.)

prefix_sweep.py --stream disasm_stream --bits 32|64

Each pair (with the extra bytes, without them) lies in the same 16-byte slot
of two files; the file without them starts as many bytes later, so that a
branch's target comes out the same.
"""

import argparse
import collections
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures"))
import disasm_fixtures  # noqa: E402
import oracles  # noqa: E402

# (with, without): a prefix given twice counts once; a REX byte followed by
# another prefix counts for nothing, and of two REX bytes the last counts.
PAIRS = {
    32: [("66 66", "66"), ("67 67", "67"), ("66 67 66", "67 66"), ("f2 66 66", "f2 66")],
    64: [("66 66", "66"), ("67 67", "67"), ("66 67 66", "67 66"), ("f2 66 66", "f2 66"),
         ("48 66", "66"), ("41 66", "66"), ("4c 67", "67"), ("48 f2", "f2"), ("4d f3", "f3"),
         ("49 2e", "2e"), ("48 64", "64"), ("45 66 48", "66 48"), ("48 41", "41"), ("66 48 66 41", "66 41")],
}


def bases():
    """Every opcode of the sweep with its ModR/M forms, no prefix."""
    for op, modrm, full in disasm_fixtures.opcodes():
        for f in (disasm_fixtures.modrm_forms(full) if modrm else [b""]):
            yield op + f


def slot_file(path, codes):
    with open(path, "wb") as f:
        for c in codes:
            f.write(c + bytes([disasm_fixtures.PAD]) * (disasm_fixtures.SLOT - len(c)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stream", required=True)
    ap.add_argument("--bits", type=int, choices=(32, 64), required=True)
    ap.add_argument("--show", type=int, default=40)
    a = ap.parse_args()

    base_list = list(bases())
    by_extra = collections.defaultdict(list)  # extra bytes -> [(with, without, pair)]
    for with_p, without_p in PAIRS[a.bits]:
        w, wo = bytes.fromhex(with_p), bytes.fromhex(without_p)
        for b in base_list:
            by_extra[len(w) - len(wo)].append((w + b, wo + b, with_p))

    compared = 0
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        for extra, items in sorted(by_extra.items()):
            with_path = os.path.join(tmp, "with%d.bin" % extra)
            without_path = os.path.join(tmp, "without%d.bin" % extra)
            slot_file(with_path, [i[0] for i in items])
            slot_file(without_path, [i[1] for i in items])
            slot = disasm_fixtures.SLOT
            got_with = oracles.ours(a.stream, "x86", with_path, a.bits, 0x1000, slot)
            got_without = oracles.ours(a.stream, "x86", without_path, a.bits, 0x1000 + extra, slot)
            if len(got_with) != len(items) or len(got_without) != len(items):
                sys.exit("prefix sweep: the stream tool printed %d and %d records for %d slots" %
                         (len(got_with), len(got_without), len(items)))
            for (code, _, pair), (_, len_w, text_w), (_, len_wo, text_wo) in zip(items, got_with, got_without):
                compared += 1
                if text_w != text_wo or len_w != len_wo + extra:
                    bad.append((pair, code.hex(" "), "%s [len %d]" % (text_w, len_w),
                                "%s [len %d]" % (text_wo, len_wo)))
    print("prefix sweep %d-bit: %d instructions compared, %d differ" % (a.bits, compared, len(bad)))
    for pair, code, w, wo in bad[:a.show]:
        print("  %-12s %-40s with: %-40s without: %s" % (pair, code, w, wo))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
