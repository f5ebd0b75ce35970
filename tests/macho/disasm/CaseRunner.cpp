/*
 * Runs a disassembler callback on a copy of the test bytes and collects what it writes to stdout
 * and stderr, along with the length it returns. run_case resolves the defaults in call_input,
 * copies the bytes into their own block and hands a closure to capture. capture points descriptors
 * 1 and 2 at memory files around the call, then reads them back through read_all. i386 adapts
 * call_input to the i386 disassembler's long argument list, and hex_bytes turns test text into
 * bytes.
 */
#include "CaseRunner.h"

#include <cstdio>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace disasm_test {

namespace {

std::string read_all(int fd)
{
    std::string s;
    // Writing leaves the file offset at the end of the memory file, so it must be rewound or
    // nothing would be read back.
    if (lseek(fd, 0, SEEK_SET) < 0)
        throw std::runtime_error("lseek");
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

} // namespace

std::pair<std::string, std::string> capture(const std::function<void()>& f)
{
    // Anything still buffered from before the call is flushed first, so it cannot end up in the
    // captured text.
    fflush(stdout);
    fflush(stderr);
    const int out = memfd_create("disasm-out", 0);
    const int err = memfd_create("disasm-err", 0);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    if (out < 0 || err < 0 || saved_out < 0 || saved_err < 0)
        throw std::runtime_error("memfd_create/dup");
    dup2(out, 1);
    dup2(err, 2);
    f();
    // These flushes must come before descriptors 1 and 2 are restored. Otherwise text the callback
    // buffered would reach the real streams instead of the memory files.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::pair<std::string, std::string> r{read_all(out), read_all(err)};
    close(out);
    close(err);
    return r;
}

disassembler i386()
{
    return [](const call_input& in, const char* sect, uint64_t left, const macho::load_commands_view& lc) {
        // As wardmacho: the entries are keyed only for a verbose listing.
        const bool is64 = (static_cast<uint32_t>(in.cputype) & 0x01000000u) != 0;
        const macho::reloc_lookup relocs =
            in.verbose ? macho::reloc_lookup(in.relocs, in.nrelocs, is64) : macho::reloc_lookup();
        return macho::i386_disassemble(sect, left, in.addr, in.sect_addr, in.byte_order, relocs,
                                       in.symbols, in.symbols64, in.nsymbols, in.sorted, in.nsorted, in.strings,
                                       in.strings_size, in.indirect, in.nindirect, in.cputype, lc, in.ncmds,
                                       in.sizeofcmds, in.verbose, in.image);
    };
}

call_output run_case(const disassembler& d, const call_input& in)
{
    const macho::load_commands_view empty{nullptr, 0, 0, 0};
    const macho::load_commands_view& lc = in.load_commands != nullptr ? *in.load_commands : empty;
    // UINT64_MAX stands for all the bytes. A smaller value shortens the copied block, for example
    // to 2 of 3 bytes. A larger value is passed on as it is, while only bytes.size() bytes are
    // copied.
    const uint64_t left = in.left == UINT64_MAX ? in.bytes.size() : in.left;
    // The bytes sit at the end of their block, so a read past `left` is
    // caught by AddressSanitizer.
    std::vector<uint8_t> block(in.bytes.begin(), in.bytes.begin() + static_cast<long>(std::min<uint64_t>(left, in.bytes.size())));
    const char* sect = block.empty() ? "" : reinterpret_cast<const char*>(block.data());
    call_output r;
    auto streams = capture([&] { r.length = d(in, sect, left, lc); });
    r.out = std::move(streams.first);
    r.err = std::move(streams.second);
    return r;
}

std::vector<uint8_t> hex_bytes(const std::string& text)
{
    std::vector<uint8_t> v;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Each non-blank pair of characters is read as one base-16 byte, so "55 89 e5" gives 0x55,
        // 0x89 and 0xe5. Empty text gives an empty vector.
        v.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return v;
}

} // namespace disasm_test
