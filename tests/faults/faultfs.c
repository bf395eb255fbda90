/* Refuses chosen file calls of a Linux process with a chosen errno: the
 * refusals a real PC gives (a virus scanner's hold, a full disk, a bad
 * medium), made where Wine makes the call. Preloaded (LD_PRELOAD) into the
 * wine server, which opens, creates, renames and deletes the files, and into
 * the program, which reads, writes and flushes them.
 *
 *   FAULTFS_MATCH    paths the calls are counted on, separated by '|'; a path
 *                    matches one that it starts with, or (written with a '$'
 *                    at its end) is equal to. Relative paths are taken from
 *                    the process's current folder (the wine server opens a
 *                    file relative to a folder after changing into it).
 *                    "KIND=PATH" counts calls of that kind only.
 *   FAULTFS_CONTROL  a file of one line, read at each matching call:
 *                      GEN record LOG  each matching call appended to LOG as
 *                                      "KIND N PATH" (N counts from 1)
 *                      GEN fault LOG KIND N ERRNO TIMES [PART]
 *                                      the Nth call of KIND (of those whose
 *                                      path holds PART, where given) fails
 *                                      with ERRNO, and each later one of KIND
 *                                      on the same path too, TIMES in all (0:
 *                                      for ever); each refusal is appended to
 *                                      LOG as "refused KIND N PATH"
 *                      GEN kill LOG KIND N [PART]
 *                                      the process ends (exit code 9) at the
 *                                      Nth call of KIND, before it is made
 *                      GEN off
 *                    GEN is any word; the counts start again when it changes.
 *
 * KIND: open (of a file that is there), creat (an open that may create),
 * rename, mkdir, rmdir, unlink, link; read, write, fsync (through a file
 * descriptor, named by its path).
 *
 * Built for both word sizes (the wine server is a 64-bit program, a Windows
 * program of 32 bits runs in a 32-bit process) without the C library's
 * headers, which a 64-bit machine has for its own word size only: the few
 * declarations it needs are here, and the calls it passes on are found with
 * dlsym(RTLD_NEXT) in the C library that the process has loaded. */

typedef unsigned long size_t;
typedef long ssize_t;
typedef long long off64;

extern void* dlsym(void* handle, const char* name);
extern int* __errno_location(void);
extern char* getcwd(char* buf, size_t size);
extern ssize_t readlink(const char* path, char* buf, size_t size);
extern char* getenv(const char* name);
extern void _exit(int code);

#define RTLD_NEXT ((void*)-1l)
#define O_WRONLY 01
#define O_CREAT 0100
#define O_APPEND 02000
#define O_CLOEXEC 02000000

enum Kind { OPEN, CREAT, RENAME, MKDIR, RMDIR, UNLINK, LINK, READ, WRITE, FSYNC, KINDS };
static const char* const kNames[KINDS] = {"open", "creat", "rename", "mkdir", "rmdir",
                                          "unlink", "link", "read", "write", "fsync"};

#define REAL(ret, name, ...)                                      \
    static ret (*real_##name)(__VA_ARGS__);                       \
    static ret (*get_##name(void))(__VA_ARGS__) {                 \
        if (!real_##name) real_##name = dlsym(RTLD_NEXT, #name);  \
        return real_##name;                                       \
    }

REAL(int, open, const char*, int, ...)
REAL(int, close, int)
REAL(ssize_t, read, int, void*, size_t)
REAL(ssize_t, write, int, const void*, size_t)
REAL(ssize_t, pread64, int, void*, size_t, off64)
REAL(ssize_t, pwrite64, int, const void*, size_t, off64)
REAL(int, fsync, int)
REAL(int, fdatasync, int)
REAL(int, rename, const char*, const char*)
REAL(int, mkdir, const char*, unsigned)
REAL(int, rmdir, const char*)
REAL(int, unlink, const char*)
REAL(int, link, const char*, const char*)
REAL(int, creat, const char*, unsigned)

static size_t len(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
static int starts(const char* s, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] != p[i]) return 0;
    return 1;
}
static void add(char* out, size_t cap, size_t* at, const char* s) {
    while (*s && *at + 1 < cap) out[(*at)++] = *s++;
    out[*at] = 0;
}
static void add_num(char* out, size_t cap, size_t* at, unsigned long v) {
    char digits[24];
    int n = 0;
    do digits[n++] = (char)('0' + v % 10);
    while ((v /= 10) && n < 23);
    while (n && *at + 1 < cap) out[(*at)++] = digits[--n];
    out[*at] = 0;
}

/* The full path of `path`: itself, or below the current folder. */
static int full(const char* path, char* out, size_t cap) {
    size_t at = 0;
    out[0] = 0;
    if (!path) return 0;
    if (path[0] != '/') {
        if (!getcwd(out, cap)) return 0;
        at = len(out);
        add(out, cap, &at, "/");
    }
    add(out, cap, &at, path);
    return 1;
}

static int matches(int kind, const char* path) {
    const char* list = getenv("FAULTFS_MATCH");
    if (!list || !path) return 0;
    size_t n = len(path);
    while (*list) {
        const char* end = list;
        while (*end && *end != '|') ++end;
        const char* p = list;
        size_t m = (size_t)(end - list);
        /* "KIND=PATH": for calls of that kind only */
        for (const char* q = p; q < end && *q != '/'; ++q)
            if (*q == '=') {
                size_t k = (size_t)(q - p);
                int ok = len(kNames[kind]) == k && starts(kNames[kind], p, k);
                m -= k + 1;
                p = q + 1;
                if (!ok) m = 0;
                break;
            }
        int exact = m && p[m - 1] == '$';
        if (exact) --m;
        if (m && (exact ? n == m && starts(path, p, m) : n >= m && starts(path, p, m))) return 1;
        list = *end ? end + 1 : end;
    }
    return 0;
}

/* ---- The control file ------------------------------------------------------------ */

struct Control {
    char gen[64];
    int mode;  /* 0 off, 1 record, 2 fault, 3 kill */
    char log[1024];
    int kind;
    unsigned long nth, times;
    int error;
    char part[256];
};

static char g_gen[64];
static unsigned long g_count[KINDS];
static unsigned long g_failed, g_count_part;
static char g_path[4096];  /* the path of the call that was refused first */
static volatile int g_lock;

static void lock(void) {
    while (__atomic_exchange_n(&g_lock, 1, __ATOMIC_ACQUIRE)) {
    }
}
static void unlock(void) { __atomic_store_n(&g_lock, 0, __ATOMIC_RELEASE); }

static const char* word(const char* s, char* out, size_t cap) {
    size_t at = 0;
    while (*s == ' ' || *s == '\t') ++s;
    while (*s && *s != ' ' && *s != '\t' && *s != '\n') {
        if (at + 1 < cap) out[at++] = *s;
        ++s;
    }
    out[at] = 0;
    return s;
}
static unsigned long number(const char* s) {
    unsigned long v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + (unsigned long)(*s++ - '0');
    return v;
}
static int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static int read_control(struct Control* c) {
    const char* path = getenv("FAULTFS_CONTROL");
    char buf[2048], w[1024];
    c->mode = 0;
    c->part[0] = 0;
    if (!path) return 0;
    int fd = get_open()(path, O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = get_read()(fd, buf, sizeof buf - 1);
    get_close()(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* s = word(buf, c->gen, sizeof c->gen);
    s = word(s, w, sizeof w);
    int mode = same(w, "record") ? 1 : same(w, "fault") ? 2 : same(w, "kill") ? 3 : 0;
    s = word(s, c->log, sizeof c->log);
    if (mode == 1) {
        c->mode = 1;
        return 1;
    }
    if (!mode) return 1;
    s = word(s, w, sizeof w);
    c->kind = -1;
    for (int k = 0; k < KINDS; ++k)
        if (same(w, kNames[k])) c->kind = k;
    s = word(s, w, sizeof w);
    c->nth = number(w);
    if (mode == 2) {
        s = word(s, w, sizeof w);
        c->error = (int)number(w);
        s = word(s, w, sizeof w);
        c->times = number(w);
    }
    word(s, c->part, sizeof c->part);
    c->mode = c->kind >= 0 ? mode : 0;
    return 1;
}

static int holds(const char* s, const char* part) {
    size_t n = len(part);
    if (!n) return 1;
    for (; *s; ++s)
        if (len(s) >= n && starts(s, part, n)) return 1;
    return 0;
}

static void note(const char* log, const char* what, int kind, unsigned long n, const char* path) {
    char line[4200];
    size_t at = 0;
    add(line, sizeof line, &at, what);
    add(line, sizeof line, &at, kNames[kind]);
    add(line, sizeof line, &at, " ");
    add_num(line, sizeof line, &at, n);
    add(line, sizeof line, &at, " ");
    add(line, sizeof line, &at, path);
    add(line, sizeof line, &at, "\n");
    int fd = get_open()(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    get_write()(fd, line, at);
    get_close()(fd);
}

/* Whether this call of `kind` on `path` (full, or a relative one) is to fail:
 * then the errno to give. */
static int refusal(int kind, const char* path, int relative) {
    char whole[4096];
    if (relative ? !full(path, whole, sizeof whole) : (len(path) >= sizeof whole)) return 0;
    const char* p = relative ? whole : path;
    if (!matches(kind, p)) return 0;
    struct Control c;
    int saved = *__errno_location();
    read_control(&c);
    int error = 0;
    lock();
    if (!same(c.gen, g_gen)) {
        size_t at = 0;
        add(g_gen, sizeof g_gen, &at, c.gen);
        for (int k = 0; k < KINDS; ++k) g_count[k] = 0;
        g_failed = 0;
        g_count_part = 0;
        g_path[0] = 0;
    }
    unsigned long n = ++g_count[kind];
    unsigned long seen = 0;
    if (c.mode >= 2 && c.kind == kind && holds(p, c.part)) {
        /* the calls whose path holds PART are counted apart */
        seen = ++g_count_part;
    }
    int kill = 0;
    if (c.mode == 3 && seen == c.nth) kill = 1;
    if (c.mode == 2 && seen) {
        if (seen == c.nth) {
            size_t at = 0;
            add(g_path, sizeof g_path, &at, p);
            g_failed = 1;
            error = c.error;
        } else if (seen > c.nth && g_failed && (c.times == 0 || g_failed < c.times) && same(p, g_path)) {
            ++g_failed;
            error = c.error;
        }
    }
    unlock();
    if (c.mode == 1) note(c.log, "", kind, n, p);
    if (error) note(c.log, "refused ", kind, seen, p);
    if (kill) {
        note(c.log, "killed ", kind, seen, p);
        _exit(9);
    }
    *__errno_location() = saved;
    return error;
}

static int fail(int error) {
    *__errno_location() = error;
    return -1;
}

/* The path of an open file descriptor. */
static int fd_path(int fd, char* out, size_t cap) {
    char link[40];
    size_t at = 0;
    add(link, sizeof link, &at, "/proc/self/fd/");
    add_num(link, sizeof link, &at, (unsigned long)fd);
    ssize_t n = readlink(link, out, cap - 1);
    if (n <= 0) return 0;
    out[n] = 0;
    return 1;
}
static int fd_refusal(int kind, int fd) {
    char path[4096];
    if (!getenv("FAULTFS_MATCH") || !fd_path(fd, path, sizeof path)) return 0;
    return refusal(kind, path, 0);
}

/* ---- The calls ---------------------------------------------------------------------- */

int open(const char* path, int flags, ...) {
    __builtin_va_list ap;
    __builtin_va_start(ap, flags);
    unsigned mode = (flags & O_CREAT) ? __builtin_va_arg(ap, unsigned) : 0;
    __builtin_va_end(ap);
    int e = refusal((flags & O_CREAT) ? CREAT : OPEN, path, 1);
    return e ? fail(e) : get_open()(path, flags, mode);
}
int creat(const char* path, unsigned mode) {
    int e = refusal(CREAT, path, 1);
    return e ? fail(e) : get_creat()(path, mode);
}
int rename(const char* from, const char* to) {
    int e = refusal(RENAME, from, 1);
    return e ? fail(e) : get_rename()(from, to);
}
int mkdir(const char* path, unsigned mode) {
    int e = refusal(MKDIR, path, 1);
    return e ? fail(e) : get_mkdir()(path, mode);
}
int rmdir(const char* path) {
    int e = refusal(RMDIR, path, 1);
    return e ? fail(e) : get_rmdir()(path);
}
int unlink(const char* path) {
    int e = refusal(UNLINK, path, 1);
    return e ? fail(e) : get_unlink()(path);
}
int link(const char* from, const char* to) {
    int e = refusal(LINK, from, 1);
    return e ? fail(e) : get_link()(from, to);
}
ssize_t read(int fd, void* buf, size_t n) {
    int e = fd_refusal(READ, fd);
    return e ? fail(e) : get_read()(fd, buf, n);
}
ssize_t pread64(int fd, void* buf, size_t n, off64 at) {
    int e = fd_refusal(READ, fd);
    return e ? fail(e) : get_pread64()(fd, buf, n, at);
}
ssize_t write(int fd, const void* buf, size_t n) {
    int e = fd_refusal(WRITE, fd);
    return e ? fail(e) : get_write()(fd, buf, n);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64 at) {
    int e = fd_refusal(WRITE, fd);
    return e ? fail(e) : get_pwrite64()(fd, buf, n, at);
}
int fsync(int fd) {
    int e = fd_refusal(FSYNC, fd);
    return e ? fail(e) : get_fsync()(fd);
}
int fdatasync(int fd) {
    int e = fd_refusal(FSYNC, fd);
    return e ? fail(e) : get_fdatasync()(fd);
}
