// The i386 and x86-64 disassembler on single instructions: bytes in, the
// exact stdout, stderr and length out.
#include "CaseRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace disasm_test;

namespace {

constexpr int32_t I386 = 7;
constexpr int32_t X86_64 = 0x01000007;

struct x86_case {
    const char* bytes;
    int32_t cputype;
    uint64_t addr;
    const char* out;
    uint32_t length;
    uint64_t left = UINT64_MAX;
};

void check(const std::vector<x86_case>& cases)
{
    for (const x86_case& c : cases) {
        SCOPED_TRACE(std::string(c.cputype == I386 ? "i386 " : "x86-64 ") + c.bytes);
        call_input in;
        in.bytes = hex_bytes(c.bytes);
        in.cputype = c.cputype;
        in.addr = c.addr;
        in.left = c.left;
        const call_output r = run_case(i386(), in);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.length, c.length);
    }
}

// Prefixes, opcode maps, the x87 rule and undecodable bytes.
TEST(X86Decoder, OpcodesAndPrefixes)
{
    check({
        {"55", I386, 0, "pushl\t%ebp\n", 1},
        {"89 e5", I386, 0, "movl\t%esp,%ebp\n", 2},
        {"66 90", I386, 0, "nop\n", 2},
        {"f3 90", I386, 0, "pause\n", 2},
        {"f3 a4", I386, 0, "rep/movsb\t(%esi),(%edi)\n", 2},
        {"f3 a6", I386, 0, "repz/cmpsb\t(%esi),(%edi)\n", 2},
        {"f0 f3 a4", I386, 0, "lock/rep/movsb\t(%esi),(%edi)\n", 3},
        {"f2 ae", I386, 0, "repnz/scasb\t%al,(%edi)\n", 2},
        {"2e 74 05", I386, 0, "je,pn\t0x00000008\n", 3},
        {"3e 74 05", I386, 0, "je,pt\t0x00000008\n", 3},
        {"26 74 05", I386, 0, "je\t0x00000008\n", 3},
        {"74 fe", I386, 0x10, "je\t0x00000010\n", 2},
        {"ff 10", I386, 0, "call\t(%eax)\n", 2},
        {"ff 50 08", I386, 0, "call\t*0x08(%eax)\n", 3},
        {"ff d0", I386, 0, "call\t*%eax\n", 2},
        {"ff 25 00 10 00 00", I386, 0, "jmp\t*0x00001000\n", 6},
        {"83 c0 ff", I386, 0, "addl\t$0xff,%eax\n", 3},
        {"66 83 c0 01", I386, 0, "addw\t$0x01,%ax\n", 4},
        {"81 c1 00 01 00 00", I386, 0, "addl\t$0x00000100,%ecx\n", 6},
        {"80 f1 01", I386, 0, "xorb\t$0x01,%cl\n", 3},
        {"db f8", I386, 0, ".byte 0xdb, 0x00 0xf8 #bad opcode\n", 2},
        {"48", I386, 0, "decl\t%eax\n", 1},
        {"0f 0f c1 01", I386, 0, ".byte 0x01 #bad opcode\n", 4},
        {"0f 0f c1 9e", I386, 0, "pfadd\t%mm1,%mm0\n", 4},
        {"0f 3a 70", I386, 0, ".byte 0x70 #bad opcode\n", 3},
        {"0f 04", I386, 0, ".byte 0x04 #bad opcode\n", 2},
        {"fe 10", I386, 0, ".byte 0x10 #bad opcode\n", 2},
        {"f1", I386, 0, ".byte 0xf1 #bad opcode\n", 1},
        {"", I386, 0, "(end of section)\n", 0},
        {"e8 00 00 00 00", I386, 0x10, "call\t0x00000015\n", 5},
        {"e9 fb ff ff ff", I386, 0, "jmp\t0x00000000\n", 5},
        {"c3", I386, 0, "ret\n", 1},
        {"c2 08 00", I386, 0, "ret\t$0x0008\n", 3},
        {"cc", I386, 0, "int\t$0x3\n", 1},
        {"cd 80", I386, 0, "int\t$0x80\n", 2},
        {"98", I386, 0, "cwtl\n", 1},
        {"66 98", I386, 0, "cbtw\n", 2},
        {"99", I386, 0, "cltd\n", 1},
        // in and out name the accumulator of their size; DF E0 stores a word
        {"e4 10", I386, 0, "inb\t$0x10,%al\n", 2},
        {"e7 10", I386, 0, "outl\t%eax,$0x10\n", 2},
        {"ec", I386, 0, "inb\t%dx,%al\n", 1},
        {"66 ed", I386, 0, "inw\t%dx,%ax\n", 2},
        {"ee", I386, 0, "outb\t%al,%dx\n", 1},
        {"df e0", I386, 0, "fnstsw\t%ax\n", 2},
        {"d3 e0", I386, 0, "shll\t%cl,%eax\n", 2},
        {"c1 e0 04", I386, 0, "shll\t$0x04,%eax\n", 3},
        {"0f b6 c1", I386, 0, "movzbl\t%cl,%eax\n", 3},
        {"0f b7 c1", I386, 0, "movzwl\t%cx,%eax\n", 3},
        {"0f af c1", I386, 0, "imull\t%ecx,%eax\n", 3},
        {"6b c0 0c", I386, 0, "imull\t$0x0c,%eax,%eax\n", 3},
        {"0f a4 c1 04", I386, 0, "shldl\t$0x04,%eax,%ecx\n", 4},
        {"0f c8", I386, 0, "bswap\t%eax\n", 2},
        {"0f 94 c0", I386, 0, "sete\t%al\n", 3},
        {"c8 10 00 01", I386, 0, "enter\t$0x0010,$0x01\n", 4},
        {"d9 e8", I386, 0, "fld1\n", 2},
        {"d9 c1", I386, 0, "fld\t%st(1)\n", 2},
        {"dc c1", I386, 0, "fadd\t%st,%st(1)\n", 2},
        {"d8 c1", I386, 0, "fadd\t%st(1),%st\n", 2},
        {"dd 00", I386, 0, "fldl\t(%eax)\n", 2},
        {"db 00", I386, 0, "fildl\t(%eax)\n", 2},
        {"db e3", I386, 0, "fninit\n", 2},
        {"9b db e3", I386, 0, "wait/fninit\n", 3},
        {"0f ae f8", I386, 0, "sfence\n", 3},
        {"0f ae 38", I386, 0, "clflush\t(%eax)\n", 3},
        {"8c d8", I386, 0, "movl\t%ds,%eax\n", 2},
        {"0f 20 c0", I386, 0, "movl\t%cr0,%eax\n", 3},
        {"a1 00 10 00 00", I386, 0, "movl\t0x00001000,%eax\n", 5},
        {"64 a1 00 00 00 00", I386, 0, "movl\t%fs:0x00000000,%eax\n", 6},
    });
}

// 64-bit code: REX, RIP-relative operands, default 64-bit operands.
TEST(X86Decoder, LongMode)
{
    check({
        {"50", X86_64, 0, "pushq\t%rax\n", 1},
        {"41 57", X86_64, 0, "pushq\t%r15\n", 2},
        {"06", X86_64, 0, ".byte 0x06 #bad opcode\n", 1},
        {"48 b8 88 77 66 55 44 33 22 11", X86_64, 0, "movq\t$0x1122334455667788,%rax\n", 10},
        {"8b 05 00 00 00 00", X86_64, 0, "movl\t0x00000000(%rip),%eax\n", 6},
        {"41 8b 00", X86_64, 0, "movl\t(%r8),%eax\n", 3},
        {"44 0f 58 c1", X86_64, 0, "addps\t%xmm1,%xmm8\n", 4},
        {"66 48 0f 3a 16 c0 01", X86_64, 0, "pextrq\t$0x1,%xmm0,%rax\n", 7},
        {"48 89 e5", X86_64, 0, "movq\t%rsp,%rbp\n", 3},
        {"4c 8d 04 8d 00 00 00 00", X86_64, 0, "leaq\t0x00000000(,%rcx,4),%r8\n", 8},
        {"4a 8b 04 e0", X86_64, 0, "movq\t(%rax,%r12,8),%rax\n", 4},
        {"48 63 c1", X86_64, 0, "movslq\t%ecx,%rax\n", 3},
        {"ff d0", X86_64, 0, "call\t*%rax\n", 2},
        {"0f 05", X86_64, 0, "syscall\n", 2},
        {"0f 01 f8", X86_64, 0, "swapgs\n", 3},
        {"c3", X86_64, 0, "ret\n", 1},
        // the target is formed in 64-bit code too
        {"e8 00 00 00 00", X86_64, 0x10, "call\t0x00000015\n", 5},
        {"e8 fb ff ff ff", X86_64, 0x100000000ull, "call\t0x100000000\n", 5},
        {"eb fe", X86_64, 0x100000000ull, "jmp\t0x100000000\n", 2},
        {"a1 88 77 66 55 44 33 22 11", X86_64, 0, "movabsl\t0x1122334455667788,%eax\n", 9},
        {"67 a1 00 10 00 00", X86_64, 0, "movabsl\t0x00001000,%eax\n", 6},
    });
}

// 64-bit code: the registers and instructions REX, 66 and 67 select.
TEST(X86Decoder, LongModeRegisters)
{
    check({
        // any REX: byte registers 4-7 are %spl-%dil; 8-15 take REX.R or REX.B
        {"40 88 c4", X86_64, 0, "movb\t%al,%spl\n", 3},
        {"40 88 c6", X86_64, 0, "movb\t%al,%sil\n", 3},
        {"40 0f b6 f6", X86_64, 0, "movzbl\t%sil,%esi\n", 4},
        {"40 30 e4", X86_64, 0, "xorb\t%spl,%spl\n", 3},
        {"48 8a 24 24", X86_64, 0, "movb\t(%rsp),%spl\n", 4},
        {"41 88 c0", X86_64, 0, "movb\t%al,%r8b\n", 3},
        {"40 0f 94 c7", X86_64, 0, "sete\t%dil\n", 4},
        {"f2 41 0f 38 f0 c0", X86_64, 0, "crc32b\t%r8b,%eax\n", 6},
        // 66 under REX: the word column, %r8w-%r15w
        {"66 41 89 c8", X86_64, 0, "movw\t%cx,%r8w\n", 4},
        {"66 50", X86_64, 0, "pushw\t%ax\n", 2},
        {"66 41 50", X86_64, 0, "pushw\t%r8w\n", 3},
        // REX.W: the accumulator forms, cltq and cqto, REX.W over 66
        {"48 05 78 56 34 12", X86_64, 0, "addq\t$0x12345678,%rax\n", 6},
        {"66 48 05 01 00 00 00", X86_64, 0, "addq\t$0x00000001,%rax\n", 7},
        {"66 48 b8 01 02 03 04 05 06 07 08", X86_64, 0, "movq\t$0x0807060504030201,%rax\n", 11},
        {"48 98", X86_64, 0, "cltq\n", 2},
        {"48 99", X86_64, 0, "cqto\n", 2},
        {"66 98", X86_64, 0, "cbtw\n", 2},
        {"48 0f c7 08", X86_64, 0, "cmpxchg16b\t(%rax)\n", 4},
        {"48 ed", X86_64, 0, "inl\t%dx,%eax\n", 2},
        {"66 0f 20 c1", X86_64, 0, "movq\t%cr0,%rcx\n", 4},
        // the source of movzb, movzw and 63 has the opcode's width
        {"48 0f b6 c0", X86_64, 0, "movzbq\t%al,%rax\n", 4},
        {"48 0f b7 c0", X86_64, 0, "movzwq\t%ax,%rax\n", 4},
        {"4c 0f bf c0", X86_64, 0, "movswq\t%ax,%r8\n", 4},
        {"45 0f b6 c0", X86_64, 0, "movzbl\t%r8b,%r8d\n", 4},
        {"48 0f be 00", X86_64, 0, "movsbq\t(%rax),%rax\n", 4},
        {"66 63 c1", X86_64, 0, "movslw\t%ecx,%ax\n", 3},
        // word and byte inserts and extracts move 32 bits whatever REX.W
        {"48 0f c5 c1 02", X86_64, 0, "pextrw\t$0x2,%mm1,%eax\n", 5},
        {"66 48 0f 3a 14 c0 01", X86_64, 0, "pextrb\t$0x1,%xmm0,%eax\n", 7},
        // 90 with REX.B exchanges; without it, it is nop
        {"41 90", X86_64, 0, "xchgl\t%r8d,%eax\n", 2},
        {"49 90", X86_64, 0, "xchgq\t%r8,%rax\n", 2},
        {"66 41 90", X86_64, 0, "xchgw\t%r8w,%ax\n", 3},
        {"48 90", X86_64, 0, "nop\n", 2},
        {"49 91", X86_64, 0, "xchgq\t%r9,%rax\n", 2},
        // string forms: %rsi and %rdi, 67 the 32-bit ones; the accumulator never extends
        {"f3 a4", X86_64, 0, "rep/movsb\t(%rsi),(%rdi)\n", 2},
        {"67 a4", X86_64, 0, "movsb\t(%esi),(%edi)\n", 2},
        {"4c ab", X86_64, 0, "stosq\t%rax,(%rdi)\n", 2},
        {"48 ad", X86_64, 0, "lodsq\t(%rsi),%rax\n", 2},
        // 67: 32-bit addressing keeps REX.B and REX.X
        {"67 41 8b 00", X86_64, 0, "movl\t(%r8d),%eax\n", 4},
        {"67 43 8b 04 a4", X86_64, 0, "movl\t(%r12d,%r12d,4),%eax\n", 5},
        {"67 8b 05 00 00 00 00", X86_64, 0, "movl\t0x00000000(%eip),%eax\n", 7},
    });
}

// Forms where the decoder's rules as written gave a wrong instruction; the
// texts are objdump's (2.40) in this decoder's spelling.
TEST(X86Decoder, PrefixesAndFormsAsObjdump)
{
    check({
        // a repeated 66 or 67 counts once: the boundaries stay where they are
        {"66 66 b8 34 12", I386, 0, "movw\t$0x1234,%ax\n", 5},
        {"66 66 2e 0f 1f 84 00 00 00 00 00", X86_64, 0, "nopw\t%cs:0x00000000(%rax,%rax)\n", 11},
        {"67 67 00 0f", X86_64, 0, "addb\t%cl,(%edi)\n", 4},
        {"67 67 8b 07", I386, 0, "movl\t(%bx),%eax\n", 4},
        {"66 67 66 8b 07", I386, 0, "movw\t(%bx),%ax\n", 5},
        // REX counts only right before the opcode; of two, the last
        {"48 66 89 c8", X86_64, 0, "movw\t%cx,%ax\n", 4},
        {"41 66 89 c8", X86_64, 0, "movw\t%cx,%ax\n", 4},
        {"4c 67 8b 00", X86_64, 0, "movl\t(%eax),%eax\n", 4},
        {"48 f2 0f 38 f1 c1", X86_64, 0, "crc32l\t%ecx,%eax\n", 6},
        {"48 41 89 c8", X86_64, 0, "movl\t%ecx,%r8d\n", 4},
        {"66 48 66 89 c8", X86_64, 0, "movw\t%cx,%ax\n", 5},
        {"48 65 8b 00", X86_64, 0, "movl\t%gs:(%rax),%eax\n", 4},
        // insertps reads an XMM register or memory
        {"66 0f 3a 21 d2 0e", X86_64, 0, "insertps\t$0xe,%xmm2,%xmm2\n", 6},
        {"66 0f 3a 21 10 0e", X86_64, 0, "insertps\t$0xe,(%rax),%xmm2\n", 6},
        {"66 45 0f 3a 21 c1 30", X86_64, 0, "insertps\t$0x30,%xmm9,%xmm8\n", 7},
        // crc32: 66 sizes the source; the accumulator is 32 bits, 64 with REX.W
        {"66 f2 0f 38 f1 06", X86_64, 0, "crc32w\t(%rsi),%eax\n", 6},
        {"66 f2 0f 38 f1 c1", I386, 0, "crc32w\t%cx,%eax\n", 6},
        {"f2 48 0f 38 f1 c1", X86_64, 0, "crc32q\t%rcx,%rax\n", 6},
        {"f2 48 0f 38 f0 c1", X86_64, 0, "crc32b\t%cl,%rax\n", 6},
        // E3 tests the count register of the address size
        {"e3 fe", X86_64, 0, "jrcxz\t0x00000000\n", 2},
        {"67 e3 fe", X86_64, 0, "jecxz\t0x00000001\n", 3},
        {"e3 fe", I386, 0, "jecxz\t0x00000000\n", 2},
        {"67 e3 fe", I386, 0, "jcxz\t0x00000001\n", 3},
        // ins and outs have no 64-bit forms
        {"48 6d", X86_64, 0, "insl\n", 2},
        {"48 6f", X86_64, 0, "outsl\n", 2},
        {"66 48 6d", X86_64, 0, "insl\n", 3},
        {"66 6f", X86_64, 0, "outsw\n", 2},
        // no segment override applies to the %es:(%edi) of stos and scas
        {"65 aa", X86_64, 0, "stosb\t%al,(%rdi)\n", 2},
        {"f3 65 48 ab", X86_64, 0, "rep/stosq\t%rax,(%rdi)\n", 4},
        {"26 ab", I386, 0, "stosl\t%eax,(%edi)\n", 2},
        {"64 ae", I386, 0, "scasb\t%al,(%edi)\n", 2},
        {"65 a4", X86_64, 0, "movsb\t%gs:(%rsi),(%rdi)\n", 2},
        {"65 ac", I386, 0, "lodsb\t%gs:(%esi),%al\n", 2},
        // arpl moves a 16-bit selector
        {"63 c8", I386, 0, "arpl\t%cx,%ax\n", 2},
        {"63 08", I386, 0, "arpl\t%cx,(%eax)\n", 2},
        {"66 63 c8", I386, 0, "arpl\t%cx,%ax\n", 3},
        // 9b is an fwait of its own unless an x87 instruction follows it
        {"9b 40 f6 c7 04", X86_64, 0, "fwait\n", 1},
        {"9b 83 e0 04", X86_64, 0, "fwait\n", 1},
        {"9b 40 f6 c7 04", I386, 0, "fwait\n", 1},
        {"9b 90", I386, 0, "fwait\n", 1},
        {"9b 9b 9b dd d8", X86_64, 0, "fwait\n", 1},
        {"9b", X86_64, 0, "fwait\n", 1},
        {"9b df e0", X86_64, 0, "wait/fnstsw\t%ax\n", 3},
        {"9b d9 38", X86_64, 0, "wait/fnstcwl\t(%rax)\n", 3},
        {"9b db e2", X86_64, 0, "wait/fnclex\n", 3},
        {"9b db e3", X86_64, 0, "wait/fninit\n", 3},
        {"9b dd 38", X86_64, 0, "wait/fnstswl\t(%rax)\n", 3},
        {"9b d9 30", X86_64, 0, "wait/fnstenvl\t(%rax)\n", 3},
        {"9b dd 30", X86_64, 0, "wait/fnsavel\t(%rax)\n", 3},
        {"9b df e0", I386, 0, "wait/fnstsw\t%ax\n", 3},
        {"9b d9 38", I386, 0, "wait/fnstcwl\t(%eax)\n", 3},
        {"9b db e2", I386, 0, "wait/fnclex\n", 3},
        {"9b dd 38", I386, 0, "wait/fnstswl\t(%eax)\n", 3},
        {"9b d9 30", I386, 0, "wait/fnstenvl\t(%eax)\n", 3},
        {"9b dd 30", I386, 0, "wait/fnsavel\t(%eax)\n", 3},
        {"9b d8 c1", I386, 0, "wait/fadd\t%st(1),%st\n", 3},
        // 3e before an indirect call or jmp is notrack
        {"3e ff e0", X86_64, 0, "notrack/jmp\t*%rax\n", 3},
        {"3e ff e1", X86_64, 0, "notrack/jmp\t*%rcx\n", 3},
        {"3e ff d0", X86_64, 0, "notrack/call\t*%rax\n", 3},
        {"3e 41 ff e3", X86_64, 0, "notrack/jmp\t*%r11\n", 4},
        {"3e ff 20", X86_64, 0, "notrack/jmp\t(%rax)\n", 3},
        {"3e ff 10", X86_64, 0, "notrack/call\t(%rax)\n", 3},
        {"3e ff 24 c5 00 00 00 00", X86_64, 0, "notrack/jmp\t*0x00000000(,%rax,8)\n", 8},
        {"3e ff e0", I386, 0, "notrack/jmp\t*%eax\n", 3},
        {"3e ff d0", I386, 0, "notrack/call\t*%eax\n", 3},
        {"3e ff 20", I386, 0, "notrack/jmp\t(%eax)\n", 3},
        {"3e ff 10", I386, 0, "notrack/call\t(%eax)\n", 3},
        {"3e ff 24 c5 00 00 00 00", I386, 0, "notrack/jmp\t*0x00000000(,%eax,8)\n", 8},
        {"3e 2e ff e0", X86_64, 0, "notrack/jmp\t*%rax\n", 4},
        {"3e 64 ff 20", I386, 0, "notrack/jmp\t(%eax)\n", 4},
        {"66 3e ff e0", X86_64, 0, "jmpw\t*%ax\n", 4},
        {"66 3e ff e0", I386, 0, "notrack/jmpw\t*%ax\n", 4},
        // but not before a far one
        {"3e ff 28", I386, 0, "ljmp\t%ds:(%eax)\n", 3},
    });
}

// Forms the opcode maps and prefix rules as written decoded wrongly; the
// texts are objdump's (2.40) in this decoder's spelling.
TEST(X86Decoder, HintNopsPrefixesAndOperandsAsObjdump)
{
    check({
        // 0F 18 reg 4-7 and 0F 19-1F are hint NOPs with a ModR/M operand
        {"0f 18 00", X86_64, 0, "prefetchntal\t(%rax)\n", 3},
        {"0f 18 20", X86_64, 0, "nopl\t(%rax)\n", 3},
        {"0f 18 38", I386, 0, "nopl\t(%eax)\n", 3},
        {"0f 19 00", X86_64, 0, "nopl\t(%rax)\n", 3},
        {"0f 1a c0", I386, 0, "nopl\t%eax\n", 3},
        {"0f 1b 40 08", X86_64, 0, "nopl\t0x08(%rax)\n", 4},
        {"0f 1d c8", X86_64, 0, "nopl\t%eax\n", 3},
        {"0f 1e c0", X86_64, 0, "nopl\t%eax\n", 3},
        {"66 0f 1e 00", I386, 0, "nopw\t(%eax)\n", 4},
        {"0f 1f 00", X86_64, 0, "nopl\t(%rax)\n", 3},
        {"66 0f 1f 44 00 00", X86_64, 0, "nopw\t0x00(%rax,%rax)\n", 6},
        {"48 0f 1f 00", X86_64, 0, "nopq\t(%rax)\n", 4},
        // the branch target markers
        {"f3 0f 1e fa", X86_64, 0, "endbr64\n", 4},
        {"f3 0f 1e fb", X86_64, 0, "endbr32\n", 4},
        {"f3 0f 1e fb", I386, 0, "endbr32\n", 4},
        {"f3 0f 1e fa c3", I386, 0, "endbr64\n", 4},
        // F2 or F3 selects the row over 66 whatever prefixes follow
        {"66 64 0f 6f 00", X86_64, 0, "movdqa\t%fs:(%rax),%xmm0\n", 5},
        {"f2 2e 0f 10 00", X86_64, 0, "movsd\t%cs:(%rax),%xmm0\n", 5},
        {"f3 64 0f 6f 57 08", X86_64, 0, "movdqu\t%fs:0x08(%rdi),%xmm2\n", 6},
        {"f3 65 0f 2c c0", X86_64, 0, "cvttss2si\t%xmm0,%eax\n", 5},
        {"66 3e 0f fe 08", I386, 0, "paddd\t%ds:(%eax),%xmm1\n", 5},
        {"66 67 0f 6f 00", X86_64, 0, "movdqa\t(%eax),%xmm0\n", 5},
        // SIB index 100 without REX.X: no index, and no scale
        {"11 24 a6", X86_64, 0, "adcl\t%esp,(%rsi)\n", 3},
        {"8b 04 a0", I386, 0, "movl\t(%eax),%eax\n", 3},
        {"4a 11 24 a6", X86_64, 0, "adcq\t%rsp,(%rsi,%r12,4)\n", 4},
        // a segment prefix applies to a memory operand only
        {"65 3e 89 df", X86_64, 0, "movl\t%ebx,%edi\n", 4},
        {"2e e4 6c", I386, 0, "inb\t$0x6c,%al\n", 3},
        {"2e ec", I386, 0, "inb\t%dx,%al\n", 2},
        {"64 a1 00 00 00 00", I386, 0, "movl\t%fs:0x00000000,%eax\n", 6},
        // 2E and 3E before a near conditional jump are branch hints
        {"2e 0f 8c 00 00 00 00", X86_64, 0, "jl,pn\t0x00000007\n", 7},
        {"3e 0f 8c 00 00 00 00", I386, 0, "jl,pt\t0x00000007\n", 7},
        {"66 2e 0f 8c 00 00", I386, 0, "jl,pn\t0x0006\n", 6},
        // a VEX or EVEX prefix is one undecodable byte; decoding goes on after it
        {"c5 fc 10 04 87 c3", I386, 0, ".byte 0xc5 #bad opcode\n", 1},
        {"c4 e2 7d 18 04 c3", I386, 0, ".byte 0xc4 #bad opcode\n", 1},
        {"62 f1 7c 48 10 00", I386, 0, ".byte 0x62 #bad opcode\n", 1},
        {"c5 fc 10 04 87 c3", X86_64, 0, ".byte 0xc5 #bad opcode\n", 1},
        {"c5 06", I386, 0, "ldsl\t(%esi),%eax\n", 2},
        // a displacement below zero prints signed
        {"48 89 75 f0", X86_64, 0, "movq\t%rsi,-0x10(%rbp)\n", 4},
        {"48 8b 85 00 ff ff ff", X86_64, 0, "movq\t-0x00000100(%rbp),%rax\n", 7},
        {"67 8b 46 fe", I386, 0, "movl\t-0x02(%bp),%eax\n", 4},
        {"8b 44 24 80", I386, 0, "movl\t-0x80(%esp),%eax\n", 4},
        {"8b 05 f0 ff ff ff", I386, 0, "movl\t0xfffffff0,%eax\n", 6},
        // in 64-bit code a displacement without a base is sign-extended too
        // (llvm-objdump: -0x7(%rip), -0x8(,%rax,8))
        {"48 8d 05 f9 ff ff ff", X86_64, 0, "leaq\t-0x00000007(%rip),%rax\n", 7},
        {"48 8d 04 c5 f8 ff ff ff", X86_64, 0, "leaq\t-0x00000008(,%rax,8),%rax\n", 8},
        {"8b 04 25 f0 ff ff ff", X86_64, 0, "movl\t-0x00000010,%eax\n", 7},
        {"67 8b 05 fc ff ff ff", X86_64, 0, "movl\t-0x00000004(%eip),%eax\n", 7},
        {"8b 04 8d f0 ff ff ff", I386, 0, "movl\t0xfffffff0(,%ecx,4),%eax\n", 7},
    });
}

// Operands: ModR/M, SIB, displacements, immediates, the byte reader's limit.
TEST(X86Operands, MemoryAndImmediates)
{
    check({
        {"8b 45 fc", I386, 0, "movl\t-0x04(%ebp),%eax\n", 3},
        {"8b 04 25 00 10 00 00", I386, 0, "movl\t0x00001000,%eax\n", 7},
        {"8b 04 8d 00 10 00 00", I386, 0, "movl\t0x00001000(,%ecx,4),%eax\n", 7},
        {"8b 04 24", I386, 0, "movl\t(%esp),%eax\n", 3},
        {"8b 44 8b 04", I386, 0, "movl\t0x04(%ebx,%ecx,4),%eax\n", 4},
        {"8b 04 0b", I386, 0, "movl\t(%ebx,%ecx),%eax\n", 3},
        {"8b 05 00 10 00 00", I386, 0, "movl\t0x00001000,%eax\n", 6},
        {"66 8b c1", I386, 0, "movw\t%cx,%ax\n", 3},
        {"67 8b 07", I386, 0, "movl\t(%bx),%eax\n", 3},
        {"67 8b 06 34 12", I386, 0, "movl\t0x1234,%eax\n", 5},
        {"67 8b 00", I386, 0, "movl\t(%bx,%si),%eax\n", 3},
        {"b8 01 02", I386, 0, "movl\t$0x00000201,%eax\n", 3, 3},
        {"8b 45", I386, 0, "movl\t0x00(%ebp),%eax\n", 2, 2},
        {"c7 00 01 00 00 00", I386, 0, "movl\t$0x00000001,(%eax)\n", 6},
        {"c6 40 04 07", I386, 0, "movb\t$0x07,0x04(%eax)\n", 4},
        {"65 8b 00", I386, 0, "movl\t%gs:(%eax),%eax\n", 3},
    });
}

// The MMX, SSE and SSE4 forms chosen by the last prefix byte.
TEST(X86Vector, PrefixChosenForms)
{
    check({
        {"66 0f 58 c1", I386, 0, "addpd\t%xmm1,%xmm0\n", 4},
        {"f2 0f 10 c1", I386, 0, "movsd\t%xmm1,%xmm0\n", 4},
        {"f3 0f 10 c1", I386, 0, "movss\t%xmm1,%xmm0\n", 4},
        {"0f 10 c1", I386, 0, "movups\t%xmm1,%xmm0\n", 3},
        {"0f 6f c1", I386, 0, "movq\t%mm1,%mm0\n", 3},
        {"66 0f 6f c1", I386, 0, "movdqa\t%xmm1,%xmm0\n", 4},
        {"f3 0f 7e c1", I386, 0, "movq\t%xmm1,%xmm0\n", 4},
        {"66 0f 7e c0", I386, 0, "movd\t%xmm0,%eax\n", 4},
        {"0f 7e c0", I386, 0, "movd\t%mm0,%eax\n", 3},
        {"0f 73 d1 04", I386, 0, "psrlq\t$0x4,%mm1\n", 4},
        {"66 0f 73 d9 04", I386, 0, "psrldq\t$0x4,%xmm1\n", 5},
        {"66 0f 3a 16 c0 01", I386, 0, "pextrd\t$0x1,%xmm0,%eax\n", 6},
        {"66 0f 3a 22 c0 01", I386, 0, "pinsrd\t$0x1,%eax,%xmm0\n", 6},
        {"0f 12 c1", I386, 0, "movhlps\t%xmm1,%xmm0\n", 3},
        {"0f 12 00", I386, 0, "movlps\t(%eax),%xmm0\n", 3},
        {"0f 16 c1", I386, 0, "movlhps\t%xmm1,%xmm0\n", 3},
        {"f2 0f 12 c1", I386, 0, "movddup\t%xmm1,%xmm0\n", 4},
        {"0f 6c c1", I386, 0, ".byte 0x6c #bad opcode\n", 2},
        {"66 0f 6c c1", I386, 0, "punpcklqdq\t%xmm1,%xmm0\n", 4},
        {"0f fe c1", I386, 0, "paddd\t%mm1,%mm0\n", 3},
        {"66 0f fe c1", I386, 0, "paddd\t%xmm1,%xmm0\n", 4},
        {"f2 0f 2a c0", I386, 0, "cvtsi2sd\t%eax,%xmm0\n", 4},
        {"f2 0f 2c c1", I386, 0, "cvttsd2si\t%xmm1,%eax\n", 4},
        {"66 0f 2e c1", I386, 0, "ucomisd\t%xmm1,%xmm0\n", 4},
        {"0f 11 08", I386, 0, "movups\t%xmm1,(%eax)\n", 3},
        {"66 0f 7f 08", I386, 0, "movdqa\t%xmm1,(%eax)\n", 4},
        {"66 0f d6 c1", I386, 0, "movq\t%xmm0,%xmm1\n", 4},
        {"0f d6 c1", I386, 0, ".byte 0xd6 #bad opcode\n", 2},
        {"0f 7f c1", I386, 0, "movq\t%mm0,%mm1\n", 3},
        {"f3 0f 7f 08", I386, 0, "movdqu\t%xmm1,(%eax)\n", 4},
        {"0f 29 08", I386, 0, "movaps\t%xmm1,(%eax)\n", 3},
        {"f3 0f 11 08", I386, 0, "movss\t%xmm1,(%eax)\n", 4},
        {"66 0f 17 08", I386, 0, "movhpd\t%xmm1,(%eax)\n", 4},
        {"66 0f e7 08", I386, 0, "movntdq\t%xmm1,(%eax)\n", 4},
        {"0f e7 08", I386, 0, "movntq\t%mm1,(%eax)\n", 3},
        {"f2 0f d6 c1", I386, 0, "movdq2q\t%xmm1,%mm0\n", 4},
        {"f3 0f d6 c1", I386, 0, "movq2dq\t%mm1,%xmm0\n", 4},
        {"66 0f d7 c1", I386, 0, "pmovmskb\t%xmm1,%eax\n", 4},
        {"66 0f 70 c1 1b", I386, 0, "pshufd\t$0x1b,%xmm1,%xmm0\n", 5},
        {"0f 70 c1 1b", I386, 0, "pshufw\t$0x1b,%mm1,%mm0\n", 4},
        {"0f c6 c1 01", I386, 0, "shufps\t$0x1,%xmm1,%xmm0\n", 4},
        {"66 0f c5 c1 02", I386, 0, "pextrw\t$0x2,%xmm1,%eax\n", 5},
        {"66 0f 38 00 c1", I386, 0, "pshufb\t%xmm1,%xmm0\n", 5},
        {"0f 38 00 c1", I386, 0, "pshufb\t%mm1,%mm0\n", 4},
        {"66 0f 38 29 c1", I386, 0, "pcmpeqq\t%xmm1,%xmm0\n", 5},
        {"66 0f 3a 63 c1 0c", I386, 0, "pcmpistri\t$0xc,%xmm1,%xmm0\n", 6},
        {"66 0f 3a 0f c1 04", I386, 0, "palignr\t$0x4,%xmm1,%xmm0\n", 6},
        {"f2 0f 38 f1 c1", I386, 0, "crc32l\t%ecx,%eax\n", 5},
        {"f2 0f 38 f0 c1", I386, 0, "crc32b\t%cl,%eax\n", 5},
        {"f3 0f b8 c1", I386, 0, "popcntl\t%ecx,%eax\n", 4},
        {"66 45 0f 58 c1", X86_64, 0, "addpd\t%xmm9,%xmm8\n", 5},
        // a row with no name under its prefix is undecodable as the empty
        // rows are: the byte that chose it (objdump: "(bad)", the same length)
        {"4e 0f 6d 85 68 cc 31 5c", X86_64, 0, ".byte 0x6d #bad opcode\n", 3},
        {"f2 0f 6c c1", I386, 0, ".byte 0x6c #bad opcode\n", 3},
        {"0f e6 c1", X86_64, 0, ".byte 0xe6 #bad opcode\n", 2},
        {"0f 73 c2 04", I386, 0, ".byte 0xc2 #bad opcode\n", 3},
        {"66 0f 72 c1 04", X86_64, 0, ".byte 0xc1 #bad opcode\n", 4},
        {"0f 0d 18", X86_64, 0, ".byte 0x18 #bad opcode\n", 3},
        // F2 and F3 win over 66 in either order; of F2 and F3 the last
        // (objdump 2.40 and llvm-mc 14 agree)
        {"f3 66 0f 58 c1", X86_64, 0, "addss\t%xmm1,%xmm0\n", 5},
        {"f2 66 0f 58 c1", X86_64, 0, "addsd\t%xmm1,%xmm0\n", 5},
        {"f3 66 0f 10 c1", I386, 0, "movss\t%xmm1,%xmm0\n", 5},
        {"66 f3 0f 10 c1", I386, 0, "movss\t%xmm1,%xmm0\n", 5},
        {"f2 f3 66 0f 10 c1", X86_64, 0, "repnz/movss\t%xmm1,%xmm0\n", 6},
        {"f3 f2 66 0f 10 c1", X86_64, 0, "repz/movsd\t%xmm1,%xmm0\n", 6},
        {"f3 66 0f 6f c1", X86_64, 0, "movdqu\t%xmm1,%xmm0\n", 5},
        {"f2 66 0f 38 f1 c1", X86_64, 0, "crc32w\t%cx,%eax\n", 6},
        {"f3 66 0f b8 c1", X86_64, 0, "popcntw\t%cx,%ax\n", 5},
        {"f3 66 0f c7 30", X86_64, 0, "vmxon\t(%rax)\n", 5},
        {"f3 66 0f 1e fa", X86_64, 0, "endbr64\n", 5},
    });
}

// The VMX rule and the mnemonics longer than a stem field.
TEST(X86Vector, VmxAndLongNames)
{
    check({
        {"0f 01 c1", I386, 0, "vmcall\n", 3},
        {"0f 01 c2", I386, 0, "vmlaunch\n", 3},
        {"0f 01 c4", I386, 0, "vmxoff\n", 3},
        {"66 0f c7 30", I386, 0, "vmclear\t(%eax)\n", 4},
        {"f3 0f c7 30", I386, 0, "vmxon\t(%eax)\n", 4},
        {"0f c7 30", I386, 0, "vmptrld\t(%eax)\n", 3},
        {"0f c7 38", I386, 0, "vmptrst\t(%eax)\n", 3},
        {"0f c7 08", I386, 0, "cmpxchg8bl\t(%eax)\n", 3},
        {"0f 18 00", I386, 0, "prefetchntal\t(%eax)\n", 3},
        {"66 0f 18 00", I386, 0, "prefetchntaw\t(%eax)\n", 4},
        {"0f 18 08", I386, 0, "prefetcht0l\t(%eax)\n", 3},
        {"0f 0d 08", I386, 0, "prefetchw\t(%eax)\n", 3},
        {"0f 01 c8", I386, 0, "monitor\n", 3},
        {"0f 01 c9", I386, 0, "mwait\n", 3},
        {"0f 01 38", I386, 0, "invlpgl\t(%eax)\n", 3},
        {"48 0f c7 08", X86_64, 0, "cmpxchg16b\t(%rax)\n", 4},
    });
}

} // namespace

namespace {

using macho::relocation_info;

constexpr uint32_t scattered(uint32_t type, uint32_t address)
{
    return macho::R_SCATTERED | (type << 24) | address;
}

relocation_info sreloc(uint32_t type, uint32_t address, uint32_t value)
{
    return relocation_info{static_cast<int32_t>(scattered(type, address)), value};
}

// A plain external 4-byte entry for symbol `symnum`.
relocation_info extern_reloc(uint32_t address, uint32_t symnum, bool pcrel)
{
    return relocation_info{static_cast<int32_t>(address), symnum | (pcrel ? 1u << 24 : 0) | (2u << 25) | (1u << 27)};
}

struct reloc_case {
    const char* name;
    const char* bytes;
    uint64_t addr;
    std::vector<relocation_info> relocs;
    std::vector<macho::sorted_symbol> sorted;
    const char* out;
    const char* err;
};

// Symbolic operands from relocation entries and the sorted symbols (i386,
// verbose on); malformed lists are reported by entry and the scan goes on.
TEST(X86Operands, RelocationEntries)
{
    const std::vector<reloc_case> cases = {
        {"stray pair", "8b 80 10 00 00 00", 0, {sreloc(macho::GENERIC_RELOC_PAIR, 0x100, 0)}, {},
         "movl\t0x00000010(%eax),%eax\n", "Stray GENERIC_RELOC_PAIR relocation entry 0\n"},
        {"sectdiff last", "8b 80 10 00 00 00", 0,
         {extern_reloc(0x40, 0, false), sreloc(macho::GENERIC_RELOC_SECTDIFF, 2, 0x10)}, {},
         "movl\t0x00000010(%eax),%eax\n", "No GENERIC_RELOC_PAIR relocation entry after entry 1\n"},
        {"sectdiff without pair", "8b 80 10 00 00 00", 0,
         {sreloc(macho::GENERIC_RELOC_LOCAL_SECTDIFF, 2, 0x10), extern_reloc(0x40, 0, false)}, {},
         "movl\t0x00000010(%eax),%eax\n", "No GENERIC_RELOC_PAIR relocation entry after entry 0\n"},
        {"unknown type", "8b 80 10 00 00 00", 0, {sreloc(macho::GENERIC_RELOC_PB_LA_PTR, 2, 0x10)}, {},
         "movl\t0x00000010(%eax),%eax\n", "Unknown relocation r_type for entry 0\n"},
        {"local sectdiff", "8b 83 0d 00 00 00", 6,
         {sreloc(macho::GENERIC_RELOC_LOCAL_SECTDIFF, 8, 0x12), sreloc(macho::GENERIC_RELOC_PAIR, 0, 0x5)},
         {{"_data", 0x12}}, "movl\t_data-0x5(%ebx),%eax\n", ""},
        {"sectdiff with offset", "8b 83 11 00 00 00", 6,
         {sreloc(macho::GENERIC_RELOC_SECTDIFF, 8, 0x12), sreloc(macho::GENERIC_RELOC_PAIR, 0, 0x5)},
         {{"_f", 0x5}, {"_data", 0x12}}, "movl\t_data-_f+0x00000004(%ebx),%eax\n", ""},
        {"sectdiff without names", "8b 83 0d 00 00 00", 6,
         {sreloc(macho::GENERIC_RELOC_SECTDIFF, 8, 0x12), sreloc(macho::GENERIC_RELOC_PAIR, 0, 0x5)}, {},
         "movl\t0x12-0x5(%ebx),%eax\n", ""},
        {"pair skipped with its entry", "8b 83 0d 00 00 00", 6,
         {sreloc(macho::GENERIC_RELOC_SECTDIFF, 0x30, 0x12), sreloc(macho::GENERIC_RELOC_PAIR, 0, 0x5)}, {},
         "movl\t0x0000000d(%ebx),%eax\n", ""},
        {"scattered vanilla", "b8 20 00 00 00", 0, {sreloc(macho::GENERIC_RELOC_VANILLA, 1, 0x18)},
         {{"_x", 0x18}}, "movl\t$_x+0x00000008,%eax\n", ""},
        {"address named by the symbols", "a1 00 10 00 00", 0, {}, {{"_g", 0x1000}}, "movl\t_g,%eax\n", ""},
        // an offset below zero is no address, nor is 0 without an entry
        {"negative displacement", "89 75 f0", 0, {}, {{"_dot", 0xf0}}, "movl\t%esi,-0x10(%ebp)\n", ""},
        {"negative long displacement", "8b 85 f0 ff ff ff", 0, {}, {{"_dot", 0xfffffff0}},
         "movl\t-0x00000010(%ebp),%eax\n", ""},
        {"zero immediate", "83 f8 00", 0, {}, {{"_main", 0}}, "cmpl\t$0x00,%eax\n", ""},
        {"zero displacement", "0f 1f 40 00", 0, {}, {{"_main", 0}}, "nopl\t0x00(%eax)\n", ""},
        {"zero address", "a1 00 00 00 00", 0, {}, {{"_main", 0}}, "movl\t0x00000000,%eax\n", ""},
        {"zero named by its entry", "a1 00 00 00 00", 0, {sreloc(macho::GENERIC_RELOC_VANILLA, 1, 0)},
         {{"_main", 0}}, "movl\t_main,%eax\n", ""},
        {"plain non-external ends the scan", "e8 0b 00 00 00", 0,
         {relocation_info{1, 1u | (1u << 24) | (2u << 25)}, sreloc(macho::GENERIC_RELOC_PB_LA_PTR, 9, 0)},
         {{"_t", 0x10}}, "call\t_t\n", ""},
        // The first entry of an address in table order decides, wherever the
        // table puts it; broken entries before it are reported, none after.
        {"broken entries before the entry only", "e8 0b 00 00 00", 0,
         {sreloc(macho::GENERIC_RELOC_PAIR, 0x100, 0), relocation_info{1, 1u | (1u << 24) | (2u << 25)},
          sreloc(macho::GENERIC_RELOC_PB_LA_PTR, 9, 0)},
         {{"_t", 0x10}}, "call\t_t\n", "Stray GENERIC_RELOC_PAIR relocation entry 0\n"},
        {"first of two entries at one address", "b8 20 00 00 00", 0,
         {sreloc(macho::GENERIC_RELOC_VANILLA, 1, 0x18), sreloc(macho::GENERIC_RELOC_VANILLA, 1, 0x1c)},
         {{"_x", 0x18}, {"_y", 0x1c}}, "movl\t$_x+0x00000008,%eax\n", ""},
        {"an unnamed scattered entry passes its address on", "b8 20 00 00 00", 0,
         {sreloc(macho::GENERIC_RELOC_VANILLA, 1, 0x4), sreloc(macho::GENERIC_RELOC_VANILLA, 1, 0x18)},
         {{"_x", 0x18}}, "movl\t$_x+0x00000008,%eax\n", ""},
        {"entries in falling address order", "8b 83 0d 00 00 00", 6,
         {sreloc(macho::GENERIC_RELOC_VANILLA, 0x40, 0x18), sreloc(macho::GENERIC_RELOC_LOCAL_SECTDIFF, 8, 0x12),
          sreloc(macho::GENERIC_RELOC_PAIR, 0, 0x5), sreloc(macho::GENERIC_RELOC_VANILLA, 2, 0x18)},
         {{"_data", 0x12}}, "movl\t_data-0x5(%ebx),%eax\n", ""},
        {"a pair is no entry of its own", "8b 83 0d 00 00 00", 6,
         {sreloc(macho::GENERIC_RELOC_SECTDIFF, 0x30, 0x12), sreloc(macho::GENERIC_RELOC_PAIR, 8, 0x5)},
         {{"_f", 0x5}}, "movl\t0x0000000d(%ebx),%eax\n", ""},
    };
    for (const reloc_case& c : cases) {
        SCOPED_TRACE(c.name);
        call_input in;
        in.bytes = hex_bytes(c.bytes);
        in.addr = c.addr;
        in.verbose = 1;
        // exactly sized, so a look-ahead past the last entry is caught under AddressSanitizer
        std::vector<relocation_info> relocs(c.relocs);
        in.relocs = relocs.empty() ? nullptr : relocs.data();
        in.nrelocs = static_cast<uint32_t>(relocs.size());
        in.sorted = c.sorted.empty() ? nullptr : c.sorted.data();
        in.nsorted = static_cast<uint32_t>(c.sorted.size());
        const call_output r = run_case(i386(), in);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Which operands a symbol names without a relocation entry naming them:
// an address (absolute, or a rip-relative target counted from the next
// instruction) in a linked image; in an object only one an entry points
// at; an offset from a base register never (llvm-objdump names none).
TEST(X86Operands, OnlyAddressesAreNamed)
{
    struct naming_case {
        const char* name;
        const char* bytes;
        int32_t cputype;
        uint64_t addr;
        bool image;
        std::vector<relocation_info> relocs;
        std::vector<macho::sorted_symbol> sorted;
        const char* out;
    };
    const std::vector<naming_case> cases = {
        // an i386 Objective-C object at -O1: 16 is a method's address too
        {"based offset in an object", "8b 45 10", I386, 0, false, {}, {{"-[Base self]", 0x10}},
         "movl\t0x10(%ebp),%eax\n"},
        {"based offset in an image", "8b 45 10", I386, 0, true, {}, {{"-[Base self]", 0x10}},
         "movl\t0x10(%ebp),%eax\n"},
        {"long based offset in an image", "8b 80 00 10 00 00", I386, 0, true, {}, {{"_g", 0x1000}},
         "movl\t0x00001000(%eax),%eax\n"},
        {"x86-64 based offset", "48 8b 40 20", X86_64, 0, true, {}, {{"_h", 0x20}}, "movq\t0x20(%rax),%rax\n"},
        {"immediate in an object", "b8 10 00 00 00", I386, 0, false, {}, {{"-[Base self]", 0x10}},
         "movl\t$0x00000010,%eax\n"},
        {"immediate in an image", "b8 10 00 00 00", I386, 0, true, {}, {{"_s", 0x10}}, "movl\t$_s,%eax\n"},
        {"absolute address in an object", "a1 00 10 00 00", I386, 0, false, {}, {{"_g", 0x1000}},
         "movl\t0x00001000,%eax\n"},
        {"absolute address an entry points at", "a1 00 10 00 00", I386, 0, false,
         {relocation_info{1, 1u | (2u << 25)}}, {{"_g", 0x1000}}, "movl\t_g,%eax\n"},
        {"entry on a based offset", "8b 80 00 10 00 00", I386, 0, false, {relocation_info{2, 1u | (2u << 25)}},
         {{"_g", 0x1000}}, "movl\t_g(%eax),%eax\n"},
        // leaq 272(%rip) in an x86-64 object: 272 is _main's value, the
        // target a C string
        {"rip displacement in an object", "48 8d 05 10 01 00 00", X86_64, 0x20, false, {}, {{"_main", 0x110}},
         "leaq\t0x00000110(%rip),%rax\n"},
        {"rip target in an object with its entry", "48 8d 05 10 01 00 00", X86_64, 0x20, false,
         {relocation_info{3, 1u | (1u << 24) | (2u << 25) | (1u << 28)}}, {{"_main", 0x110}, {"_s", 0x137}},
         "leaq\t_s(%rip),%rax\n"},
        {"rip target in an image", "48 8d 05 10 01 00 00", X86_64, 0x100000f00ull, true, {},
         {{"_main", 0x110}, {"_s", 0x100001017ull}}, "leaq\t_s(%rip),%rax\n"},
        {"rip target after an immediate", "c7 05 f0 ff ff ff 01 00 00 00", X86_64, 0x100000f00ull, true, {},
         {{"_n", 0x100000efaull}}, "movl\t$0x00000001,_n(%rip)\n"},
        {"rip target without a symbol", "48 8d 05 10 01 00 00", X86_64, 0x100000f00ull, true, {},
         {{"_main", 0x110}}, "leaq\t0x00000110(%rip),%rax\n"},
    };
    for (const naming_case& c : cases) {
        SCOPED_TRACE(c.name);
        call_input in;
        in.bytes = hex_bytes(c.bytes);
        in.cputype = c.cputype;
        in.addr = c.addr;
        in.sect_addr = c.cputype == X86_64 ? c.addr : 0;
        in.image = c.image;
        in.verbose = 1;
        std::vector<relocation_info> relocs(c.relocs);
        in.relocs = relocs.empty() ? nullptr : relocs.data();
        in.nrelocs = static_cast<uint32_t>(relocs.size());
        in.sorted = c.sorted.data();
        in.nsorted = static_cast<uint32_t>(c.sorted.size());
        const call_output r = run_case(i386(), in);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// An external entry names the operand from the string table; a name that
// runs to the table's end without a NUL stops there.
TEST(X86Operands, ExternalNames)
{
    const char table[] = {'\0', '_', 'e', 'x', 't'};
    std::vector<char> strings(table, table + sizeof table);
    const macho::nlist syms[2] = {{1, 0x01, 0, 0, 0}, {7, 0x01, 0, 0, 0}};
    for (const auto& c : std::vector<std::pair<uint32_t, const char*>>{{0, "call\t_ext\n"},
                                                                        {1, "call\t0x00000000\n"}}) {
        SCOPED_TRACE(c.second);
        relocation_info rel = extern_reloc(1, c.first, true);
        call_input in;
        in.bytes = hex_bytes("e8 fb ff ff ff");
        in.verbose = 1;
        in.relocs = &rel;
        in.nrelocs = 1;
        in.symbols = syms;
        in.nsymbols = 2;
        in.strings = strings.data();
        in.strings_size = strings.size();
        EXPECT_EQ(run_case(i386(), in).out, c.second);
    }
    // x86-64: the entry names the symbol and the displacement is its addend
    const std::vector<char> strings64 = {'\0', '_', 'p', 'u', 't', 's', '\0'};
    const macho::nlist_64 syms64[1] = {{1, 0x01, 0, 0, 0}};
    relocation_info rel = extern_reloc(1, 0, true);
    call_input in;
    in.bytes = hex_bytes("e8 00 00 00 00");
    in.cputype = X86_64;
    in.addr = 0x20;
    in.sect_addr = 0x20;
    in.verbose = 1;
    in.relocs = &rel;
    in.nrelocs = 1;
    in.symbols64 = syms64;
    in.nsymbols = 1;
    in.strings = strings64.data();
    in.strings_size = strings64.size();
    EXPECT_EQ(run_case(i386(), in).out, "call\t_puts\n");
}

// Naming an operand looks its entry up: the keys looked at grow with the
// log of the table, not with the table (a scan of every entry for every
// operand made a listing quadratic in entries). Each size is a section of n
// calls, each with an external entry, and n loads of an address with none.
TEST(X86Operands, LookupsLookAtLogOfTheTable)
{
    const std::vector<char> strings = {'\0', '_', 'f', '\0'};
    const macho::nlist syms[1] = {{1, 0x01, 0, 0, 0}};
    const macho::load_commands_view no_commands{nullptr, 0, 0, 0};
    for (const uint32_t n : {1000u, 4000u}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> text;
        std::vector<relocation_info> relocs;
        for (uint32_t i = 0; i < n; ++i) {
            relocs.push_back(extern_reloc(static_cast<uint32_t>(text.size()) + 1, 0, true));
            for (uint8_t b : {0xe8, 0x00, 0x00, 0x00, 0x00, 0xa1, 0x00, 0x10, 0x00, 0x00})
                text.push_back(b);
        }
        // Compilers write the entries from the section's end.
        std::reverse(relocs.begin(), relocs.end());
        const macho::reloc_lookup lookup(relocs.data(), n, false);
        uint32_t calls = 0;
        const auto printed = capture([&] {
            for (uint64_t off = 0; off < text.size(); ++calls)
                off += macho::i386_disassemble(reinterpret_cast<const char*>(text.data()) + off, text.size() - off,
                                               off, 0, macho::LITTLE_ENDIAN_BYTE_SEX, lookup, syms, nullptr, 1,
                                               nullptr, 0, strings.data(), strings.size(), nullptr, 0, I386,
                                               no_commands, 0, 0, 1);
        });
        ASSERT_EQ(calls, 2 * n);
        size_t named = 0;
        for (size_t at = 0; (at = printed.first.find("call\t_f+", at)) != std::string::npos; ++at)
            ++named;
        EXPECT_EQ(named, n);
        EXPECT_EQ(printed.second, "");
        // Two binary searches a lookup, each at most log2(n) + 1 keys.
        unsigned log2n = 0;
        while ((1u << log2n) < n)
            ++log2n;
        EXPECT_LE(lookup.examined(), uint64_t{calls} * 2 * (log2n + 1));
    }
}

// Without verbose no relocation entry or symbol is consulted.
TEST(X86Operands, NotVerboseReadsNoEntry)
{
    call_input in;
    in.bytes = hex_bytes("e8 00 00 00 00");
    in.relocs = reinterpret_cast<const relocation_info*>(uintptr_t{16}); // never touched
    in.nrelocs = 1000;
    in.sorted = reinterpret_cast<const macho::sorted_symbol*>(uintptr_t{16});
    in.nsorted = 1000;
    const call_output r = run_case(i386(), in);
    EXPECT_EQ(r.out, "call\t0x00000005\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
