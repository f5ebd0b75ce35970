// Which file a path named when it was statted, and in which state: a
// replaced file has another inode, one written in place another size or
// time. Readers that keep what they read compare it to tell a changed file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace wardfile {

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {}; // a change of mode or owner too

    static FileId of(const struct stat& st)
    {
        FileId named;
        named.dev = st.st_dev;
        named.ino = st.st_ino;
        named.size = st.st_size;
        named.mtime = st.st_mtim;
        named.ctime = st.st_ctim;
        return named;
    }
    bool operator==(const FileId& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

} // namespace wardfile
