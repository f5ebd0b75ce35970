/*
 * Computes MD5 fingerprints of regular files as lower-case hex. generateHash answers from the
 * Source that ScopedSource installed on the calling thread, when there is one. Otherwise it opens
 * the file through openRegular, digests it with no bound and turns any failure into
 * FILE_NOT_FOUND. readBounded reports a status instead of throwing: it compares the opened file's
 * identity with `expected`, caps the bytes read at `limit` and compares the identity again once
 * the file has been read to its end. Both paths share openRegular and digest.
 */
#include "HashGenerator.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "AppProtError.h"
#include "RulebookTrace.h"

namespace AppProtection {

namespace {

// Closes the descriptor at scope end, so every return or throw after a successful open releases
// it.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr size_t kBlockSize = 64 * 1024;

// One pointer per thread: a Source installed on one thread never answers another thread's
// generateHash.
thread_local HashGenerator::Source* t_source = nullptr;

[[noreturn]] void notFound() { throw AppProtException(appProtErrorMessage(FILE_NOT_FOUND), FILE_NOT_FOUND); }

/// Opens a regular file without blocking (a FIFO or a device cannot hold
/// the caller); -1 otherwise.
int openRegular(const std::string& path, struct stat& st)
{
    // O_NONBLOCK keeps a FIFO from holding the open until a writer appears, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal. The type is then tested with fstat
    // on the descriptor, not the path, so it is the type of what was actually opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Digest { Done, ReadFailed, OverLimit };
using ReadFn = ssize_t (*)(int fd, void* buf, size_t count);

/// MD5 of what `fd` holds, at most `limit` bytes read: `out` is its hex.
Digest digest(int fd, ReadFn readFn, uint64_t limit, std::string& out)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw AppProtException("MD5 unavailable", UNEXPECTED_EXCEPTION);
    // Most programs are read in one or two calls.
    unsigned char block[kBlockSize];
    uint64_t total = 0;
    for (;;) {
        ssize_t n = readFn(fd, block, sizeof block);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A prefix's fingerprint would pass for the file's: refuse.
            return Digest::ReadFailed;
        }
        // The limit is tested before the block is hashed. For example, with a limit of 100 a first
        // read of 65536 bytes returns OverLimit without hashing any of it.
        total += static_cast<uint64_t>(n);
        if (total > limit)
            return Digest::OverLimit;
        EVP_DigestUpdate(ctx.get(), block, static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    // Each byte becomes two digits, high nibble first (0xA3 gives "a3"), so MD5's 16 bytes give 32
    // characters.
    static const char hex[] = "0123456789abcdef";
    out.clear();
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 0xF]);
    }
    return Digest::Done;
}

} // namespace

// Saves the source installed before, so nested scopes restore each other in reverse order.
HashGenerator::ScopedSource::ScopedSource(Source& source) : m_previous(t_source) { t_source = &source; }

HashGenerator::ScopedSource::~ScopedSource() { t_source = m_previous; }

std::string HashGenerator::generateHash(const std::string& path)
{
    if (t_source != nullptr)
        return t_source->fingerprint(path);
    return generateHash(path, ::read);
}

std::string HashGenerator::generateHash(const std::string& path, ReadFunction readFn)
{
    WARD_TRACE(hashGenFlagvalue, 0, L"HashGenerator::generateHash - Entry %s\n", path.c_str());
    struct stat st;
    int fd = openRegular(path, st);
    if (fd < 0) {
        WARD_TRACE(hashGenFlagvalue, 0,
                   L"HashGenerator::generateHash - Could not open %s as a regular file. Throwing exception\n",
                   path.c_str());
        notFound();
    }
    FdCloser closer{fd};
    std::string out;
    // UINT64_MAX leaves the read unbounded; a failed read and an over-limit result both throw the
    // same FILE_NOT_FOUND as a failed open.
    if (digest(fd, readFn, UINT64_MAX, out) != Digest::Done) {
        WARD_TRACE(hashGenFlagvalue, 0,
                   L"HashGenerator::generateHash - Could not read file %s. Throwing exception\n", path.c_str());
        notFound();
    }
    WARD_TRACE(hashGenFlagvalue, 0, L"HashGenerator::generateHash - Returning %s for %s\n", out.c_str(),
               path.c_str());
    return out;
}

HashGenerator::Reading HashGenerator::readBounded(const std::string& path, const wardfile::FileId& expected,
                                                  uint64_t limit)
{
    Reading reading;
    struct stat st;
    int fd = openRegular(path, st);
    if (fd < 0)
        return reading;
    FdCloser closer{fd};
    // The identity comes from fstat on the opened descriptor, so it names the file that will be
    // read, even if the path has since been replaced.
    reading.id = wardfile::FileId::of(st);
    if (reading.id != expected) {
        reading.status = Reading::Changed;
        return reading;
    }
    // The size from fstat rules out an oversized file before any byte is read. The limit passed to
    // digest still catches a file that grows after this test.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
        reading.status = Reading::TooLarge;
        return reading;
    }
    switch (digest(fd, ::read, limit, reading.hash)) {
    case Digest::Done:
        break;
    case Digest::ReadFailed:
        // The status stays at its default, Unreadable.
        reading.hash.clear();
        return reading;
    case Digest::OverLimit:
        reading.hash.clear();
        reading.status = Reading::TooLarge;
        return reading;
    }
    // Written while it was read: what was read may be neither version.
    if (::fstat(fd, &st) != 0 || wardfile::FileId::of(st) != expected) {
        reading.hash.clear();
        reading.status = Reading::Changed;
        return reading;
    }
    reading.status = Reading::Read;
    WARD_TRACE(hashGenFlagvalue, 0, L"HashGenerator::readBounded - %s for %s\n", reading.hash.c_str(),
               path.c_str());
    return reading;
}

} // namespace AppProtection
