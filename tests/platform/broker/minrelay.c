/* minrelay SOCKET: the least a hub can do for hubbench's load, as the floor
 * hvod is measured against. It takes the same frames on the same hops
 * (clients -> relay -> module -> relay -> client): HELLO registers a module,
 * PING is answered PONG, COMMAND goes to its destination as DELIVERY with
 * the sender's module, connection and credentials (read once, at accept),
 * and REPLY goes back as it came to the connection its header names. One
 * epoll set; each pass reads every ready connection and then writes what
 * it queued for each connection in one write(). No caps, no log, no checks
 * beyond the frame lengths: it serves the benchmark and nothing else. Ends
 * on SIGTERM. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* The first byte of every frame body is one of these kinds. */
enum { HELLO = 1, COMMAND = 2, REPLY = 3, CONTROL = 8, DELIVERY = 9 };
/* The second byte of a CONTROL body. */
enum { HELLO_OK = 1, PING = 3, PONG = 4 };
/* HEADER is the 21 bytes after the kind byte. A DELIVERY writes the sender's connection into
   header offset 17, and a REPLY reads it from that same offset (body offset 18), which is how the
   reply finds its way back. */
enum { HEADER = 21, MAX_FRAME = 64 * 1024 * 1024, MAX_GROUPS = 64 };

/* The bytes from start to size are still unread or unsent; cap is the allocated length. */
struct buf {
    uint8_t* data;
    size_t size, cap, start;
};

/* module stays -1 until a HELLO arrives. dirty is set while the fd is in dirty_list. watching_out
   records whether EPOLLOUT is in the fd's epoll mask. */
struct conn {
    int fd, module, dirty, watching_out;
    uint32_t uid, gid, ngroups;
    uint32_t groups[MAX_GROUPS];
    struct buf in, out;
};

/* Indexed by fd, with nconns slots. Accept refuses any fd at or past nconns, so indexing conns by
   fd stays in range. */
static struct conn** conns; /* by descriptor */
static size_t nconns;
static int modules[1024]; /* module id -> descriptor, -1 none */
/* Set by the SIGTERM/SIGINT handler. The handler is installed without SA_RESTART, so epoll_wait
   returns EINTR and the loop sees the flag. */
static volatile sig_atomic_t stopping;

static void on_term(int sig)
{
    (void)sig;
    stopping = 1;
}

/* Ensures at least `more` free bytes after size by doubling from 4096. For example, with cap 4096,
   size 4000 and more 65536, the cap grows to 131072. It aborts if the allocation fails. */
static void reserve(struct buf* b, size_t more)
{
    if (b->cap - b->size >= more)
        return;
    size_t cap = b->cap ? b->cap : 4096;
    while (cap - b->size < more)
        cap *= 2;
    b->data = realloc(b->data, cap);
    if (!b->data)
        abort();
    b->cap = cap;
}

static void put(struct buf* b, const void* p, size_t n)
{
    reserve(b, n);
    memcpy(b->data + b->size, p, n);
    b->size += n;
}

static void put32(struct buf* b, uint32_t v)
{
    uint8_t x[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    put(b, x, 4);
}

static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void set32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static int dirty_list[65536];
static size_t ndirty;

static void mark(struct conn* c)
{
    /* Lists each connection once per pass. Once dirty_list is full, no further connection is
       listed. */
    if (!c->dirty && ndirty < sizeof dirty_list / sizeof dirty_list[0]) {
        c->dirty = 1;
        dirty_list[ndirty++] = c->fd;
    }
}

static void drop(int epfd, struct conn* c)
{
    epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, NULL);
    close(c->fd);
    /* The module slot is cleared only if it still points at this fd. */
    if (c->module >= 0 && c->module < 1024 && modules[c->module] == c->fd)
        modules[c->module] = -1;
    /* A cleared slot makes later events and the dirty pass skip this fd. */
    conns[c->fd] = NULL;
    free(c->in.data);
    free(c->out.data);
    free(c);
}

/* One frame body of `n` bytes from `c`: 0, or -1 to drop `c`. */
static int frame(struct conn* c, const uint8_t* b, uint32_t n)
{
    /* A HELLO body is 6 bytes: the kind, a 4-byte module id and one flags byte. The answer is a
       2-byte frame: CONTROL, HELLO_OK. */
    if (b[0] == HELLO && n == 6) {
        int32_t module = (int32_t)get32(b + 1);
        if (module < 0 || module >= 1024)
            return -1;
        c->module = module;
        modules[module] = c->fd;
        uint8_t ok[6] = {2, 0, 0, 0, CONTROL, HELLO_OK};
        put(&c->out, ok, sizeof ok);
        mark(c);
        return 0;
    }
    if (b[0] == CONTROL && n == 2 && b[1] == PING) {
        uint8_t pong[6] = {2, 0, 0, 0, CONTROL, PONG};
        put(&c->out, pong, sizeof pong);
        mark(c);
        return 0;
    }
    if (b[0] == COMMAND && n >= 1 + HEADER + 2 + 4) {
        const int32_t dest = (int32_t)get32(b + 13);
        /* A command to an unknown module is dropped without an answer, and the sender stays
           connected. */
        if (dest < 0 || dest >= 1024 || modules[dest] < 0)
            return 0;
        struct conn* to = conns[modules[dest]];
        /* The kind byte is swapped and 12 bytes plus 4 per group are added. With n = 30 and 2
           groups: 1 + 23 + 12 + 8 + 6 text bytes = 50 = 30 + 12 + 8. */
        const uint32_t body = n + 12 + 4 * c->ngroups;
        struct buf* o = &to->out;
        /* Reserving the whole frame up front means the puts below never reallocate partway
           through. */
        reserve(o, 4 + body);
        put32(o, body);
        uint8_t kind = DELIVERY;
        put(o, &kind, 1);
        const size_t h = o->size;
        put(o, b + 1, HEADER + 2); /* header, wait, hasData */
        /* Header offsets 8 and 17 become the sender's module and fd, which replaces whatever the
           client put there. */
        set32(o->data + h + 8, (uint32_t)c->module);
        set32(o->data + h + 17, (uint32_t)c->fd);
        put32(o, c->uid);
        put32(o, c->gid);
        put32(o, c->ngroups);
        for (uint32_t i = 0; i < c->ngroups; ++i)
            put32(o, c->groups[i]);
        put(o, b + 1 + HEADER + 2, n - 1 - HEADER - 2); /* the text as it came */
        mark(to);
        return 0;
    }
    if (b[0] == REPLY && n >= 1 + HEADER) {
        const int32_t back = (int32_t)get32(b + 18);
        /* A reply naming no open connection is dropped silently; otherwise the frame is forwarded
           unchanged, along with its length. */
        if (back < 0 || (size_t)back >= nconns || conns[back] == NULL)
            return 0;
        struct conn* to = conns[back];
        put32(&to->out, n);
        put(&to->out, b, n);
        mark(to);
        return 0;
    }
    /* Any other frame, or a known kind with the wrong length, drops the sender. */
    return -1;
}

/* Reads what `c` sent and routes each whole frame: -1 to drop it. */
static int readable(struct conn* c)
{
    for (;;) {
        /* Keeps at least 64 KiB of room for each read. */
        reserve(&c->in, 65536);
        const size_t room = c->in.cap - c->in.size;
        ssize_t n = read(c->fd, c->in.data + c->in.size, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0)
            return -1;
        c->in.size += (size_t)n;
        while (c->in.size - c->in.start >= 4) {
            const uint8_t* p = c->in.data + c->in.start;
            const uint32_t len = get32(p);
            if (len == 0 || len > MAX_FRAME)
                return -1;
            /* For a partial frame, room is made for all of it so that later reads can complete it. */
            if (c->in.size - c->in.start - 4 < len) {
                reserve(&c->in, len + 4);
                break;
            }
            if (frame(c, p + 4, len) != 0)
                return -1;
            c->in.start += 4 + (size_t)len;
        }
        /* Moves any partial frame to the front so that start is 0 before the next read. */
        memmove(c->in.data, c->in.data + c->in.start, c->in.size - c->in.start);
        c->in.size -= c->in.start;
        c->in.start = 0;
        /* A read that did not fill the room means the socket is drained for now. */
        if ((size_t)n < room)
            break;
    }
    return 0;
}

/* One write of what `c` has queued; EPOLLOUT while some is left. */
static int writable(int epfd, struct conn* c)
{
    /* Cleared first, so mark can list the connection again in a later pass. */
    c->dirty = 0;
    if (c->out.size > c->out.start) {
        /* At most one write per pass. Anything left over stays queued, and EPOLLOUT is watched so
           that its readiness marks the connection again. */
        ssize_t n = write(c->fd, c->out.data + c->out.start, c->out.size - c->out.start);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        if (n > 0)
            c->out.start += (size_t)n;
        if (c->out.start == c->out.size)
            c->out.start = c->out.size = 0;
    }
    const int want_out = c->out.size > c->out.start;
    if (want_out != c->watching_out) {
        struct epoll_event ev = {.events = EPOLLIN | (want_out ? EPOLLOUT : 0), .data.fd = c->fd};
        epoll_ctl(epfd, EPOLL_CTL_MOD, c->fd, &ev);
        c->watching_out = want_out;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: minrelay SOCKET\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {.sa_handler = on_term};
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    for (int i = 0; i < 1024; ++i)
        modules[i] = -1;
    /* The connection table is sized by the open-file limit, capped at 2^20 slots. */
    nconns = (size_t)sysconf(_SC_OPEN_MAX);
    if (nconns > 1u << 20)
        nconns = 1u << 20;
    conns = calloc(nconns, sizeof *conns);
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    if (!conns || strlen(argv[1]) >= sizeof addr.sun_path)
        return 1;
    strcpy(addr.sun_path, argv[1]);
    unlink(argv[1]);
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0 || bind(lfd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(lfd, SOMAXCONN) != 0) {
        perror("minrelay");
        return 1;
    }
    int epfd = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event lev = {.events = EPOLLIN, .data.fd = lfd};
    epoll_ctl(epfd, EPOLL_CTL_ADD, lfd, &lev);
    struct epoll_event events[4096];
    while (!stopping) {
        int n = epoll_wait(epfd, events, 4096, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == lfd) {
                int cfd;
                /* The listener is non-blocking, so this loop accepts until EAGAIN. */
                while ((cfd = accept4(lfd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                    if ((size_t)cfd >= nconns) {
                        close(cfd);
                        continue;
                    }
                    struct conn* c = calloc(1, sizeof *c);
                    struct ucred uc;
                    socklen_t len = sizeof uc;
                    /* Credentials are read once, here; a failure here closes the connection. */
                    if (!c || getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &uc, &len) != 0) {
                        free(c);
                        close(cfd);
                        continue;
                    }
                    c->fd = cfd;
                    c->module = -1;
                    c->uid = uc.uid;
                    c->gid = uc.gid;
                    len = sizeof c->groups;
                    /* If getting the groups fails, ngroups stays at calloc's 0. */
                    if (getsockopt(cfd, SOL_SOCKET, SO_PEERGROUPS, c->groups, &len) == 0)
                        c->ngroups = len / sizeof(uint32_t);
                    conns[cfd] = c;
                    struct epoll_event ev = {.events = EPOLLIN, .data.fd = cfd};
                    epoll_ctl(epfd, EPOLL_CTL_ADD, cfd, &ev);
                }
                continue;
            }
            struct conn* c = conns[fd];
            if (!c)
                continue;
            if ((events[i].events & EPOLLOUT) && c->out.size > c->out.start)
                mark(c);
            /* A hang-up or error goes through readable, whose read returns 0 or fails, and the
               connection is dropped. */
            if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && readable(c) != 0)
                drop(epfd, c);
        }
        /* Writing only after every read lets the frames routed to one connection in a pass leave
           in a single write. */
        for (size_t i = 0; i < ndirty; ++i) {
            struct conn* c = conns[dirty_list[i]];
            if (c && writable(epfd, c) != 0)
                drop(epfd, c);
        }
        ndirty = 0;
    }
    /* Removes the socket file on a clean stop. */
    unlink(argv[1]);
    return 0;
}
