"""Records (offset, length, text) of one instruction each, from Debian's
disassemblers run on a raw byte file, and from our disasm_stream.

With slots N, only records at multiples of N are kept (the oracle sweep):
its padding makes the oracles print millions of lines, so each line is
checked by its offset before it is parsed."""

import os
import re
import struct
import subprocess
import tempfile

# (bfd machine, objcopy output format) of each x86 width
X86 = {32: ("i386", "elf32-i386"), 64: ("i386:x86-64", "elf64-x86-64")}

INVALID = None  # the text of a byte the oracle cannot decode


def run(cmd, keep=None):
    """The program's output, through a file: the oracles print hundreds of
    megabytes and a pipe read in small pieces costs more than the program
    itself. With keep, only the lines grep -E keep finds."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        if keep is None:
            prog = subprocess.Popen(cmd, stdout=out, stderr=err)
            grep = None
        else:
            prog = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err)
            grep = subprocess.Popen(["grep", "-E", keep], stdin=prog.stdout, stdout=out)
            prog.stdout.close()
        code = prog.wait()
        # grep answers 1 when it finds no line
        if code != 0 or (grep is not None and grep.wait() > 1):
            err.seek(0)
            raise subprocess.CalledProcessError(code, cmd, stderr=err.read())
        out.seek(0)
        return out.read().decode("latin-1")


def slot_filter(addr, slots):
    """A grep pattern for the lines that can start a slot, or None for all:
    with slots a multiple of 16 from a 16-aligned start, only addresses that
    end in 0 (the sweep's oracles print ten padding lines for every slot)."""
    return r"^ *[0-9a-f]*0:" if slots and slots % 16 == 0 and addr % 16 == 0 else None


def slot_lines(text, addr, slots):
    """(offset, line) of each line that starts with an address, "ADDR:",
    keeping only offsets at multiples of slots (all when slots is 0)."""
    for line in text.splitlines():
        colon = line.find(":")
        if colon < 1:
            continue
        try:
            off = int(line[:colon], 16) - addr
        except ValueError:
            continue
        if slots and off % slots:
            continue
        yield off, line


def ours(stream_tool, family, path, bits=32, addr=0, slots=0):
    cmd = [stream_tool, family, path]
    if bits == 64:
        cmd.append("--64")
    if addr:
        cmd += ["--addr", "%x" % addr]
    if slots:
        cmd += ["--slots", str(slots)]
    out = []
    for line in run(cmd).splitlines():
        off, length, text = line.split(" ", 2)
        out.append((int(off, 16), int(length), text))
    return out


OBJDUMP_LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} ?)+)\s*\t?(.*)$")


def objdump(path, bits=32, addr=0, slots=0):
    cmd = ["objdump", "-D", "-b", "binary", "-m", X86[bits][0], "-M", "suffix", "--insn-width=16"]
    if addr:
        cmd.append("--adjust-vma=0x%x" % addr)
    out = []
    for off, line in slot_lines(run(cmd + [path], slot_filter(addr, slots)), addr, slots):
        m = OBJDUMP_LINE.match(line)
        if not m:
            continue
        text = m.group(3).strip()
        out.append((off, len(m.group(2).split()), INVALID if "(bad)" in text or text == "" else text))
    return out


LLVM_LINE = re.compile(r"^\s*([0-9a-f]+):\s((?:[0-9a-f]{2} )+)\s*(.*)$")


def llvm_objdump(path, bits=32, addr=0, slots=0):
    with tempfile.TemporaryDirectory() as tmp:
        elf = os.path.join(tmp, "code.elf")
        run(["objcopy", "-I", "binary", "-O", X86[bits][1], "-B", X86[bits][0], "--rename-section",
             ".data=.text,alloc,load,readonly,code,contents", path, elf])
        if addr:
            run(["objcopy", "--change-section-address", ".text=0x%x" % addr, elf])
        out = []
        for off, line in slot_lines(run(["llvm-objdump", "-d", "-z", elf], slot_filter(addr, slots)), addr, slots):
            m = LLVM_LINE.match(line)
            if not m:
                continue
            text = m.group(3).strip()
            out.append((off, len(m.group(2).split()),
                        INVALID if text.startswith("<unknown>") or text == "" else text))
        return out


CSTOOL_LINE = re.compile(r"^\s*([0-9a-f]+)\s+((?:[0-9a-f]{2} )+)\s*(.*)$")


def cstool(path, bits=32, addr=0, slots=0):
    """cstool stops at the first byte it cannot decode: that byte is
    recorded as invalid and the walk goes on after it. The input goes in
    chunks (argument limits); an instruction near a chunk's end is decoded
    again at the start of the next chunk."""
    data = open(path, "rb").read()
    mode = "x32att" if bits == 32 else "x64att"
    out = []
    pos = 0
    chunk = 4096
    while pos < len(data):
        piece = data[pos:pos + chunk]
        tail = pos + len(piece) >= len(data)
        got = 0
        for line in run(["cstool", mode, piece.hex(), "%x" % (addr + pos)]).splitlines():
            m = CSTOOL_LINE.match(line)
            if not m:
                continue
            n = len(m.group(2).split())
            if not tail and got + n > len(piece) - 16:
                break
            out.append((pos + got, n, m.group(3).strip()))
            got += n
        if got == 0 or (tail and got < len(piece)) or (not tail and got < len(piece) - 32):
            out.append((pos + got, 1, INVALID))
            got += 1
        pos += got
    return [r for r in out if not slots or r[0] % slots == 0]


MACHO_OURS = re.compile(r"^([0-9a-f]{8,16})\t(.*)$")
MACHO_LLVM = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} ?)+)\t(.*)$")


def with_lengths(addr_text, end):
    """(address, text) in order -> (address, length up to the next, text)."""
    out = []
    for i, (a, t) in enumerate(addr_text):
        nxt = addr_text[i + 1][0] if i + 1 < len(addr_text) else end
        out.append((a, nxt - a, t))
    return out


def ours_macho(tool, path):
    """wardmacho -tvV: the (__TEXT,__text) section's instructions."""
    rows = []
    for line in run([tool, "-tvV", path]).splitlines():
        m = MACHO_OURS.match(line)
        if m:
            rows.append((int(m.group(1), 16), m.group(2)))
    return rows


def llvm_macho(path):
    """llvm-objdump --macho -d: the same section, with its bytes."""
    return llvm_macho_text(run(["llvm-objdump", "--macho", "-d", path]))


def llvm_macho_text(text):
    """(address, length, text) of each instruction line of llvm-objdump --macho -d."""
    out = []
    for line in text.splitlines():
        m = MACHO_LLVM.match(line)
        if m:
            text = m.group(3).strip()
            out.append((int(m.group(1), 16), len(m.group(2).split()),
                        INVALID if text.startswith("<unknown>") else text))
    return out


ELF_SECTION = re.compile(r"^\s*\d+\s+\.text\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s")


def elf_symbol(path, name):
    """The address of a function an ELF file exports."""
    for line in run(["nm", "-D", "--defined-only", path]).splitlines():
        f = line.split()
        if len(f) == 3 and f[1] in ("T", "t", "W", "w") and f[2].split("@")[0] == name:
            return int(f[0], 16)
    raise ValueError("%s: no function %s" % (path, name))


def elf_text(path, first=None, last=None):
    """(address, bytes) of an ELF file's .text, or of its piece from the
    function first up to the function last."""
    for line in run(["objdump", "-h", path]).splitlines():
        m = ELF_SECTION.match(line)
        if m:
            length, addr, off = (int(g, 16) for g in m.groups())
            break
    else:
        raise ValueError("%s: no .text section" % path)
    start = elf_symbol(path, first) - addr if first else 0
    end = elf_symbol(path, last) - addr if last else length
    if not 0 <= start < end <= length:
        raise ValueError("%s: %s to %s is not a piece of .text" % (path, first, last))
    with open(path, "rb") as f:
        f.seek(off + start)
        data = f.read(end - start)
    if len(data) != end - start:
        raise ValueError("%s: .text runs past the end of the file" % path)
    return addr + start, data


def x86_64_object(addr, code):
    """A minimal x86-64 Mach-O object: one segment with (__TEXT,__text) at
    addr holding code, no symbols."""
    seg_size = 72 + 80
    text_off = 32 + seg_size
    header = struct.pack("<IiiIIIII", 0xfeedfacf, 0x01000007, 3, 1, 1, seg_size, 0, 0)
    segment = struct.pack("<II16sQQQQiiII", 0x19, seg_size, b"", addr, len(code), text_off, len(code),
                          7, 7, 1, 0)
    section = struct.pack("<16s16sQQIIIIIIII", b"__text", b"__TEXT", addr, len(code), text_off, 4, 0, 0,
                          0x80000400, 0, 0, 0)
    return header + segment + section + code


ORACLES = {"objdump": objdump, "llvm": llvm_objdump, "cstool": cstool}
