#include "libstuff/objects.h"

#include "libstuff/arutil.h"
#include "libstuff/errors.h"

#include <cstring>
#include <string>

namespace macho {

namespace {

// Whether the size field of the member header holds no decimal number
// (a sign, say) once its leading blanks are skipped.
bool size_not_a_number(const ar_hdr& hdr)
{
    size_t i = 0;
    while (i < sizeof hdr.ar_size && hdr.ar_size[i] == ' ')
        ++i;
    return i == sizeof hdr.ar_size || hdr.ar_size[i] < '0' || hdr.ar_size[i] > '9';
}

bool for_each_member(ofile* of, const char* path, const char* arch_name,
                     const std::function<void(const char*, std::string_view)>& each)
{
    bool all = true;
    uint64_t next = 0;
    for (uint64_t off = SARMAG;; off = next) {
        bool name_refused = false;
        const int ok = ofile_member_at(of, off, &next, &name_refused);
        if (next <= off)
            break;
        // A refused "#1/" name was reported; the member is still visited
        // under its plain name field.
        if (name_refused)
            all = false;
        if (!ok) {
            all = false;
            continue;
        }
        std::string heading = std::string(path) + "(" +
                              std::string(of->member_name, strnlen(of->member_name, of->member_name_size)) + ")";
        if (arch_name != nullptr)
            heading += std::string(" (architecture ") + arch_name + ")";
        // The member's bytes as read were clipped to the archive: its header
        // claimed more.
        const ar_hdr& hdr = *of->member_ar_hdr;
        const uint64_t name_bytes = of->member_offset - (off + sizeof(ar_hdr));
        if (size_not_a_number(hdr)) {
            error("%s: archive member size is not a number", heading.c_str());
            all = false;
        } else if (ar_member_size(hdr) > of->member_size + name_bytes) {
            error("%s: archive member extends past the end of the file", heading.c_str());
            all = false;
        }
        each(arch_name, heading);
    }
    return all;
}

} // namespace

bool for_each_object(ofile* of, const char* path,
                     const std::function<void(const char* arch_name, std::string_view heading)>& each)
{
    if (of->file_type == OFILE_FAT) {
        bool all = true;
        const uint32_t n = of->fat_header != nullptr ? of->fat_header->nfat_arch : 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (!ofile_specific_arch(of, i)) {
                all = false;
                continue;
            }
            const char* arch_name = of->arch_flag.name;
            const std::string heading = std::string(path) + " (architecture " + nulltext(arch_name) + ")";
            const fat_arch& fa = of->fat_archs[i];
            if (fa.size > of->file_size - fa.offset) {
                error("%s: slice extends past the end of the file", heading.c_str());
                all = false;
            }
            if (of->arch_type == OFILE_ARCHIVE) {
                if (!for_each_member(of, path, arch_name, each))
                    all = false;
                continue;
            }
            each(arch_name, heading);
        }
        return all;
    }
    if (of->file_type == OFILE_ARCHIVE)
        return for_each_member(of, path, nullptr, each);
    // Also a file too short for its header: the scanner notes it.
    each(nullptr, path);
    return true;
}

} // namespace macho
