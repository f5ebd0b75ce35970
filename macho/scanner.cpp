/*
 * Drives the scan of one mapped Mach-O record whose object fields are already filled. processor()
 * turns the record's header copy to host byte order, notes a truncated object when no header is
 * present, builds a load-command view bounded by the object's real size, then runs the
 * load-command printer, the library walk and the display step as options and mode ask.
 * print_libraries() walks the commands once through that view: it either prints id names or
 * gathers names into an array it allocates, and it leaves count 0 whenever the walk cannot reach
 * the declared end exactly. The two C entry points map a file, choose a universal file's first
 * slice, run processor() and unmap.
 */
#include "processor.h"

#include "libstuff/errors.h"
#include "libstuff/timetext.h"
#include "libstuff/options.h"
#include "print/printers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace macho {

namespace {

// Longest name read_name copies; a longer name is cut to 1023 characters, so with its NUL it fits
// a 1024-byte buffer.
constexpr uint32_t kMaxName = 1023;
// The name array grows by this many slots at a time.
constexpr int32_t kArrayStep = 100;

// True for the 32- and 64-bit magics in either byte order; fat and archive magics give false.
bool is_mach_magic(uint32_t magic)
{
    return magic == MH_MAGIC || magic == MH_CIGAM || magic == MH_MAGIC_64 || magic == MH_CIGAM_64;
}

// A name at `off` of the area: up to its NUL, the area's end or kMaxName
// characters, whichever comes first.
char* read_name(const load_commands_view& lc, uint64_t off)
{
    // In chunks: a byte at a time costs a read call per character.
    constexpr uint32_t kChunk = 64;
    // Keeps the fast path's names, which are under 64 characters, within the kMaxName limit of the
    // slow path.
    static_assert(kChunk <= kMaxName, "chunk");
    // Mostly the name and its NUL are in the reader's window already.
    if (off < lc.sizeofcmds) {
        // At most one chunk and never past the area; e.g. off 990 with sizeofcmds 1000 gives want
        // 10.
        const uint64_t want = lc.sizeofcmds - off < kChunk ? lc.sizeofcmds - off : kChunk;
        // When the bytes are not held in place, or hold no NUL, the name is copied chunk by chunk
        // below.
        if (const char* held = lc.held(off, want)) {
            if (const void* nul = memchr(held, '\0', want)) {
                const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - held);
                char* name = static_cast<char*>(allocate(n + 1));
                memcpy(name, held, n);
                name[n] = '\0';
                return name;
            }
        }
    }
    char buf[kMaxName + 1];
    uint32_t n = 0;
    // Stops at kMaxName characters or the area's end; a name with no NUL in the area ends at
    // sizeofcmds.
    while (n < kMaxName && off + n < lc.sizeofcmds) {
        uint64_t want = kChunk;
        if (want > kMaxName - n)
            want = kMaxName - n;
        if (want > lc.sizeofcmds - (off + n))
            want = lc.sizeofcmds - (off + n);
        // `want` is clipped above, so buf + n + want never passes buf + kMaxName.
        lc.read(off + n, buf + n, want);
        const void* nul = memchr(buf + n, '\0', want);
        if (nul != nullptr) {
            // n becomes the whole length from buf; e.g. a first chunk of 64 bytes without NUL and
            // a NUL at byte 10 of the second gives 74.
            n = static_cast<uint32_t>(static_cast<const char*>(nul) - buf);
            break;
        }
        n += static_cast<uint32_t>(want);
    }
    char* name = static_cast<char*>(allocate(n + 1));
    memcpy(name, buf, n);
    name[n] = '\0';
    return name;
}

// Releases the names collected so far; the empty array stays for the caller.
void drop_names(dependant_libraries* out, int32_t collected)
{
    // Only the first `collected` slots hold names; the array itself is not freed here.
    for (int32_t i = 0; i < collected; ++i) {
        free(out->names[i]);
        out->names[i] = nullptr;
    }
    // Count 0 makes callers iterate over no names.
    out->count = 0;
}

// What processor() shows when the record holds no complete Mach header.
void note_truncated_object(ofile* ofile)
{
    // Bounds of the candidate object: a fat slice clipped to the file, a thin file whole, an
    // archive none, so an archive is never noted.
    uint64_t offset = 0;
    uint64_t size = 0;
    if (ofile->file_type == OFILE_FAT) {
        // narch is checked against nfat_arch before fat_archs is indexed.
        if (ofile->arch_type != OFILE_ARCHIVE && ofile->fat_header != nullptr && ofile->narch >= 0
            && static_cast<uint64_t>(ofile->narch) < ofile->fat_header->nfat_arch) {
            const fat_arch& fa = ofile->fat_archs[ofile->narch];
            if (fa.offset <= ofile->file_size) {
                offset = fa.offset;
                size = fa.size;
                if (size > ofile->file_size - fa.offset)
                    size = ofile->file_size - fa.offset;
            }
        }
    } else if (ofile->file_type != OFILE_ARCHIVE) {
        size = ofile->file_size;
    }
    // A record of four bytes or fewer is not called truncated, whatever it begins with.
    if (size <= 4)
        return;
    mach_header_64 partial;
    read_bytes(&ofile->reader, offset, offset + size, &partial, sizeof partial);
    const uint32_t magic = partial.magic;
    if (!is_mach_magic(magic))
        return;
    printf(" is a truncated object file\n");
    if (hflag) {
        // -h shows the partial header in host order, as for a whole one.
        if (mach_magic_byte_sex(magic) != get_host_byte_sex())
            swap_mach_header_64(&partial, get_host_byte_sex());
        print_mach_header(partial.magic, partial.cputype, partial.cpusubtype, partial.filetype, partial.ncmds,
                          partial.sizeofcmds, partial.flags, vflag);
    }
}

} // namespace

void processor(ofile* ofile, const char* arch_name, dependant_libraries* out, int mode)
{
    const bool member = ofile->member_ar_hdr != nullptr;
    if (aflag && member)
        print_ar_hdr(ofile->member_ar_hdr, ofile->member_name, ofile->member_name_size, vflag);
    // The name copy ends at its first NUL, so no more than it holds is read.
    if (member && ofile->member_name_size >= 9 && strncmp(ofile->member_name, SYMDEF, 9) == 0) {
        // Under -S the member's table of contents is printed; without it the member is skipped
        // silently.
        if (Sflag) {
            uint64_t lib = 0;
            uint64_t lib_size = ofile->file_size;
            // For a fat file the table's library is the slice, clipped to the file; otherwise the
            // whole file.
            if (ofile->file_type == OFILE_FAT && ofile->narch >= 0) {
                const fat_arch& fa = ofile->fat_archs[ofile->narch];
                lib = fa.offset;
                lib_size = fa.size;
                if (lib_size > ofile->file_size - fa.offset)
                    lib_size = ofile->file_size - fa.offset;
            }
            print_library_toc(ofile, ofile->member_ar_hdr, ofile->member_name, ofile->member_name_size,
                              ofile->member_file_offset, ofile->member_size,
                              get_toc_byte_sex(&ofile->reader, lib, lib_size), ofile->file_name, lib, lib_size,
                              arch_name, vflag);
        }
        // The table-of-contents member is never processed as an object.
        return;
    }
    // When object processing is off, only the archive-header and table steps above run.
    if (!object_processing)
        return;

    // The header copy in the record becomes host order. Its file offset
    // decides the alignment note.
    const bool misaligned = ofile->object_offset % sizeof(uint32_t) != 0;
    uint32_t ncmds;
    uint32_t sizeofcmds;
    uint64_t header_size;
    int32_t cputype;
    uint32_t filetype;
    if (ofile->mh != nullptr) {
        if (misaligned && !Xflag)
            printf("(object file offset is not a multiple of sizeof(unsigned long))");
        // Only the reversed magic is swapped, so after the first call the header reads MH_MAGIC
        // and a second call leaves it alone; callers such as commands_cut_short rely on host order
        // afterwards.
        if (ofile->mh->magic == MH_CIGAM)
            swap_mach_header(ofile->mh, get_host_byte_sex());
        const mach_header& h = *ofile->mh;
        ncmds = h.ncmds;
        sizeofcmds = h.sizeofcmds;
        header_size = sizeof(mach_header);
        cputype = h.cputype;
        filetype = h.filetype;
    } else if (ofile->mh64 != nullptr) {
        if (misaligned && !Xflag)
            printf("(object file offset is not a multiple of sizeof(unsigned long))");
        if (ofile->mh64->magic == MH_CIGAM_64)
            swap_mach_header_64(ofile->mh64, get_host_byte_sex());
        const mach_header_64& h = *ofile->mh64;
        ncmds = h.ncmds;
        sizeofcmds = h.sizeofcmds;
        header_size = sizeof(mach_header_64);
        cputype = h.cputype;
        filetype = h.filetype;
    } else {
        // Neither header: at most the truncated notice is printed and no later step runs.
        note_truncated_object(ofile);
        return;
    }

    // Object size clipped to the bytes left in the file; e.g. offset 4096, size 10000 and file
    // size 8192 give 4096.
    uint64_t object_size = ofile->object_size;
    const uint64_t to_end = ofile->file_size - ofile->object_offset;
    if (object_size > to_end)
        object_size = to_end;
    if (hflag) {
        if (ofile->mh != nullptr)
            print_mach_header(ofile->mh->magic, cputype, ofile->mh->cpusubtype, filetype, ncmds, sizeofcmds,
                              ofile->mh->flags, vflag);
        else
            print_mach_header(ofile->mh64->magic, cputype, ofile->mh64->cpusubtype, filetype, ncmds, sizeofcmds,
                              ofile->mh64->flags, vflag);
    }

    // A view read as it is walked, not a copy of sizeofcmds bytes:
    // sizeofcmds comes from the file and may claim up to 4 GiB.
    load_commands_view lc;
    lc.reader = &ofile->reader;
    lc.offset = ofile->object_offset + header_size;
    lc.sizeofcmds = sizeofcmds;
    // Bytes of the commands the object really holds; e.g. object size 4096 less a 32-byte 64-bit
    // header gives 4064, then no more than sizeofcmds; an object smaller than its header gives 0.
    lc.present = object_size > header_size ? object_size - header_size : 0;
    if (lc.present > sizeofcmds)
        lc.present = sizeofcmds;

    if (lflag)
        print_loadcmds(lc, ncmds, sizeofcmds, cputype, filetype, ofile->object_byte_sex, object_size, vflag, Vflag);
    // -D without -L asks for the id name only; mode 2 sends the walk's notes to stderr.
    if (mode != PROCESSOR_HEADER_ONLY)
        print_libraries(lc, ncmds, sizeofcmds, ofile->object_byte_sex, Dflag && !Lflag, vflag, out,
                        mode == PROCESSOR_COLLECT_NOTES_TO_STDERR ? stderr : stdout);
    // The display step runs in every mode, after the header is in host order.
    display_object(ofile, arch_name, lc);
}

namespace {

// On stdout the note is indented as the names printed beside it are; on
// stderr, where no name is, it stands alone.
void print_bad_offset(FILE* notes, uint32_t offset, const char* kind, unsigned long index)
{
    // The leading tab lines a note up with the tab-indented names printed on stdout.
    fprintf(notes, "%sBad offset (%u) for name of %scommand %lu\n", notes == stdout ? "\t" : "", offset, kind,
            index);
}

} // namespace

void print_libraries(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, byte_sex lc_byte_sex,
                     int id_only, int verbose, dependant_libraries* out, FILE* notes)
{
    // A fresh array replaces whatever out->names held.
    int32_t capacity = kArrayStep;
    out->names = static_cast<char**>(allocate(sizeof(char*) * capacity));
    int32_t collected = 0;
    const bool swapped = lc_byte_sex != get_host_byte_sex();

    // Offset of the current command within the load-command area.
    uint64_t cur = 0;
    for (uint32_t i = 0; i < ncmds; ++i) {
        const unsigned long index = i;
        // One read per command: the longest record read below.
        char head[sizeof(dylib_command)];
        static_assert(sizeof(fvmlib_command) <= sizeof head, "fvmlib_command");
        // head holds enough bytes for the largest record decoded below; the fvmlib record fits, as
        // asserted.
        lc.read(cur, head, sizeof head);
        load_command l;
        memcpy(&l, head, sizeof l);
        if (swapped)
            swap_load_command(&l, get_host_byte_sex());
        // long is 8 bytes here; commands are laid out in 4-byte units.
        if (l.cmdsize % sizeof(uint32_t) != 0)
            fprintf(notes, "load command %lu size not a multiple of sizeof(long)\n", index);
        // These notes do not stop the walk; the checks after the switch decide that.
        if (cur + l.cmdsize > sizeofcmds)
            fprintf(notes, "load command %lu extends past end of load commands\n", index);

        switch (l.cmd) {
        case LC_IDFVMLIB:
        case LC_LOADFVMLIB:
            // With id_only, fvmlib commands are skipped entirely.
            if (!id_only) {
                fvmlib_command fl;
                memcpy(&fl, head, sizeof fl);
                if (swapped)
                    swap_fvmlib_command(&fl, get_host_byte_sex());
                // The name must start inside its own command, otherwise only a bad-offset note is
                // written.
                if (fl.name.offset < l.cmdsize) {
                    char* name = read_name(lc, cur + fl.name.offset);
                    printf("\t%s (minor version %u)\n", name, fl.minor_version);
                    free(name);
                } else {
                    print_bad_offset(notes, fl.name.offset, l.cmd == LC_IDFVMLIB ? "LC_IDFVMLIB " : "LC_LOADFVMLIB ",
                                     index);
                }
            }
            break;
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_ID_DYLIB:
            // With id_only, only LC_ID_DYLIB is read among the dylib commands.
            if (id_only && l.cmd != LC_ID_DYLIB)
                break;
            {
                dylib_command dl;
                memcpy(&dl, head, sizeof dl);
                if (swapped)
                    swap_dylib_command(&dl, get_host_byte_sex());
                if (dl.name.offset < l.cmdsize) {
                    char* name = read_name(lc, cur + dl.name.offset);
                    if (id_only) {
                        printf("%s\n", name);
                        free(name);
                    } else {
                        out->names[collected++] = name;
                        // The array grows as soon as it is full, so the next store always has a
                        // slot; e.g. the 100th name raises capacity to 200.
                        if (collected == capacity) {
                            capacity = collected + kArrayStep;
                            out->names = static_cast<char**>(reallocate(out->names, sizeof(char*) * capacity));
                        }
                    }
                    // Time stamps follow both printed and collected names.
                    if (verbose) {
                        printf("\ttime stamp %u ", dl.timestamp);
                        const time_t t = static_cast<time_t>(dl.timestamp);
                        printf("%s", nulltext(time_text(t)));
                    }
                } else {
                    const char* kind = l.cmd == LC_ID_DYLIB     ? "LC_ID_DYLIB "
                                       : l.cmd == LC_LOAD_DYLIB ? "LC_LOAD_DYLIB "
                                                                : "LC_LOAD_WEAK_DYLIB ";
                    print_bad_offset(notes, dl.name.offset, kind, index);
                }
            }
            break;
        default:
            break;
        }

        // A zero size would read the same command forever, so the walk ends and the names are
        // dropped.
        if (l.cmdsize == 0) {
            fprintf(notes, "load command %lu size zero (can't advance to other load commands)\n", index);
            drop_names(out, collected);
            return;
        }
        cur += l.cmdsize;
        // Past the area: the walk ends without a further note, since the note at 282 was already
        // written.
        if (cur > sizeofcmds) {
            drop_names(out, collected);
            return;
        }
    }
    // The sizes must add up exactly; e.g. commands totalling 992 against sizeofcmds 1000 give a
    // note and no names.
    if (cur != sizeofcmds) {
        fprintf(notes, "Inconsistent sizeofcmds\n");
        drop_names(out, collected);
        return;
    }
    // Count is set only when the whole walk succeeded.
    out->count = collected;
}

} // namespace macho

using macho::ofile;

namespace {

// ofile_map, then what the options show of the mapping.
int map_file(const char* path, ofile* of)
{
    macho::map_found found;
    // The map result is printed whether mapping worked or not.
    const int mapped = macho::ofile_map(path, nullptr, nullptr, of, 0, &found);
    macho::print_map_found(found);
    return mapped;
}

} // namespace

// Returns 1 once a file is mapped and a slice chosen, even when the walk found nothing; with no
// Mach header processor() stops early and `libs` is left as the caller passed it.
extern "C" int getDependantLibraries(const char* path, dependant_libraries* libs)
{
    ofile of;
    if (!map_file(path, &of))
        return 0;
    // Only the slice chosen by ofile_first_arch is examined.
    if (of.file_type == macho::OFILE_FAT && !macho::ofile_first_arch(&of)) {
        macho::ofile_unmap(&of);
        return 0;
    }
    // On a successful walk the caller owns each name and the array.
    macho::processor(&of, nullptr, libs, macho::PROCESSOR_COLLECT);
    macho::ofile_unmap(&of);
    return 1;
}

// The header-only run puts the header in host order first, so a byte-swapped file's filetype
// compares correctly.
extern "C" int isFileMachOExecutable(const char* path)
{
    ofile of;
    int answer = 0;
    if (map_file(path, &of)) {
        if (of.file_type != macho::OFILE_FAT || macho::ofile_first_arch(&of)) {
            // The header-only mode collects nothing, so this array stays empty.
            dependant_libraries scratch{0, nullptr};
            macho::processor(&of, nullptr, &scratch, macho::PROCESSOR_HEADER_ONLY);
            if (of.mh != nullptr)
                answer = of.mh->filetype == macho::MH_EXECUTE;
            else if (of.mh64 != nullptr)
                answer = of.mh64->filetype == macho::MH_EXECUTE;
        }
    }
    macho::ofile_unmap(&of);
    return answer;
}
