"""Per-family normalisers: both our text and an oracle's are brought to one
spelling before they are compared; numbers are compared by `same_text`."""

import functools
import re

NUMBER = re.compile(r"(0x[0-9a-fA-F]+|(?<![A-Za-z0-9_%])\d+(?!\w))")


def numbers(text):
    """Text pieces and signed numbers, alternating; a "-" right after a name
    stays in the text (name-0x5), any other one signs the number."""
    parts = NUMBER.split(text)
    values = []
    for i in range(1, len(parts), 2):
        sign = 1
        before = parts[i - 1]
        if before.endswith("-") and (len(before) == 1 or not (before[-2].isalnum() or before[-2] in "_.")):
            parts[i - 1] = before[:-1]
            sign = -1
        digits = len(parts[i]) - 2 if parts[i].lower().startswith("0x") else 0
        values.append((sign * int(parts[i], 0), digits))
    return parts[0::2], values


def same_text(ours, theirs):
    """Equal but for numbers; a number of ours with d hex digits equals the
    oracle's modulo 16**d (objdump prints -0x4 where we print 0xfc)."""
    ta, va = numbers(ours)
    tb, vb = numbers(theirs)
    if ta != tb or len(va) != len(vb):
        return False
    for (x, digits), (y, _) in zip(va, vb):
        mod = 16 ** digits if digits else 2 ** 64
        if x % mod != y % mod:
            return False
    return True


# ---- x86 ----

X86_PREFIX_WORDS = {"lock", "rep", "repz", "repnz", "repe", "repne", "wait", "bnd", "xacquire", "xrelease", "notrack"}
# prefixes objdump names where they change nothing; we print none
X86_SILENT_WORDS = {"data16", "addr16", "data32", "addr32"}
X86_SEGMENT_WORDS = {"es", "cs", "ss", "ds", "fs", "gs"}
X86_MNEMONIC = {
    "calll": "call", "callq": "call", "callw": "callw",
    "jmpl": "jmp", "jmpq": "jmp",
    "retl": "ret", "retq": "ret",
    "lretl": "lret", "lretq": "lret",
    "int3": "int $0x3",
    "repe": "repz", "repne": "repnz", "bnd": "repnz", "xacquire": "repnz", "xrelease": "repz",
    "lcalll": "lcall", "ljmpl": "ljmp",
    "loopl": "loop", "loopel": "loope", "loopnel": "loopne",
}


# Patterns of the x86 normaliser, compiled once (it runs on hundreds of
# thousands of texts).
X86_STUB = re.compile(r"\s(?:;|##) symbol stub for: (\S+)")
X86_ANGLE = re.compile(r"<[^>]*>")
X86_COMMENT = re.compile(r"\s#.*$")
X86_SLASH_PREFIXES = re.compile(r"^((?:lock|rep|repz|repnz|wait|notrack)/)+")
X86_COMMA_SPACE = re.compile(r",\s+")
X86_SPACES = re.compile(r"\s+")
X86_REX = re.compile(r"^rex(\.[WRXB]+)?$")
X86_DS_SI = re.compile(r"%ds:(\((?:%esi|%rsi|%si)\))")
X86_ES_DI = re.compile(r"%es:(\((?:%edi|%rdi|%di)\))")
X86_CMPS = re.compile(r"^(\([^)]*di\)),(\([^)]*si\))$")
X86_IZ = re.compile(r",%[er]iz(,1)?\)")
X86_ZERO_DISP = re.compile(r"(^|[,:*$])(?:0x)?0+\(")
X86_ST = re.compile(r"^%st,(%st\(\d\))$|^(%st\(\d\)),%st$")


# The sweep prints the same texts many times over (a slot per prefix and
# operand form): each is normalised once.
@functools.lru_cache(maxsize=None)
def x86(text, oracle=None):
    if text is None:
        return None
    stub = X86_STUB.search(text) if "stub" in text else None
    t = text[:stub.start()] if stub else text
    if "<" in t:
        t = X86_ANGLE.sub("", t)
    if "#" in t:
        t = X86_COMMENT.sub("", t)
    if "/" in t:
        t = X86_SLASH_PREFIXES.sub(lambda m: m.group(0).replace("/", " "), t)
    t = X86_COMMA_SPACE.sub(",", t.strip())
    t = X86_SPACES.sub(" ", t)
    words = t.split(" ")
    prefixes = []
    seg = ""
    while len(words) > 1 and (words[0] in X86_PREFIX_WORDS or words[0] in X86_SEGMENT_WORDS or
                              words[0] in X86_SILENT_WORDS or X86_REX.match(words[0])):
        w = words.pop(0)
        if w in X86_SILENT_WORDS or w.startswith("rex"):
            continue
        if w in X86_SEGMENT_WORDS:
            seg = "%" + w + ":"
        else:
            prefixes.append(X86_MNEMONIC.get(w, w))
    mnemonic = words[0]
    operands = "".join(words[1:])
    if mnemonic.endswith(".s"):  # objdump's mark of the other encoding
        mnemonic = mnemonic[:-2]
    mnemonic = X86_MNEMONIC.get(mnemonic, mnemonic)
    operands = operands.replace("(%dx)", "%dx")
    if mnemonic == "movabsq" and operands.startswith("$"):
        mnemonic = "movq"
    if mnemonic == "xchgw" and operands == "%ax,%ax":
        mnemonic, operands = "nop", ""
    # string forms: objdump's implied segments, and cmps's reversed operands
    if "%ds:" in operands:
        operands = X86_DS_SI.sub(r"\1", operands)
    if "%es:" in operands:
        operands = X86_ES_DI.sub(r"\1", operands)
    if mnemonic.startswith("cmps"):
        m = X86_CMPS.match(operands)
        if m:
            operands = m.group(2) + "," + m.group(1)
    if "iz" in operands:
        operands = X86_IZ.sub(")", operands)
    operands = operands.replace(",1)", ")")  # scale 1
    if "0(" in operands:
        operands = X86_ZERO_DISP.sub(r"\1(", operands)  # a zero displacement
    if oracle == "cstool" and mnemonic.startswith("f"):
        # cstool leaves out %st beside %st(i)
        operands = X86_ST.sub(lambda m: m.group(1) or m.group(2), operands)
    if seg and operands:
        operands = seg + operands
    out = " ".join(prefixes + [mnemonic])
    out += " " + operands if operands else ""
    return out + (" ; stub " + stub.group(1) if stub else "")


FAMILIES = {"x86": x86}
