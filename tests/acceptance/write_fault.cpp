// Preloaded into the client to make writes to one file fail part-way, as a full disk
// does: the file's writes go through until VELLORA_FAULT_WRITE_BUDGET bytes have been
// written in this process, the write that crosses the budget writes only what is left
// of it, and every later write to the file fails with ENOSPC.
//
//   VELLORA_FAULT_FILE          the file's name (its last path part), e.g. projects.box
//   VELLORA_FAULT_WRITE_BUDGET  the bytes that still go through
//
// Without both variables the library changes nothing.

// The real functions are found by their plain names; neither large-file renaming nor
// fortified wrappers may stand in their place.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int trackedFds = 4096;

std::atomic<bool> watched[trackedFds];
std::atomic<long long> budget = -1;
const char *faultName;
std::atomic<int> reported;

__attribute__((constructor)) void readSettings(void)
{
    const char *name = getenv("VELLORA_FAULT_FILE");
    const char *bytes = getenv("VELLORA_FAULT_WRITE_BUDGET");
    if (name && *name && bytes && *bytes) {
        faultName = name;
        budget = atoll(bytes);
    }
}

void watchIfFaulty(int fd, const char *path)
{
    if (fd < 0 || fd >= trackedFds || !faultName || !path)
        return;
    const char *slash = strrchr(path, '/');
    const char *last = slash ? slash + 1 : path;
    watched[fd] = strcmp(last, faultName) == 0;
}

#define FORWARD_OPEN(symbol, ...)                                                                  \
    static int (*real)(__VA_ARGS__);                                                               \
    if (!real)                                                                                     \
        real = reinterpret_cast<int (*)(__VA_ARGS__)>(dlsym(RTLD_NEXT, symbol));

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FORWARD_OPEN("open", const char *, int, ...)
    const int fd = real(path, flags, mode);
    watchIfFaulty(fd, path);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FORWARD_OPEN("open64", const char *, int, ...)
    const int fd = real(path, flags, mode);
    watchIfFaulty(fd, path);
    return fd;
}

int openat(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FORWARD_OPEN("openat", int, const char *, int, ...)
    const int fd = real(directory, path, flags, mode);
    watchIfFaulty(fd, path);
    return fd;
}

int openat64(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FORWARD_OPEN("openat64", int, const char *, int, ...)
    const int fd = real(directory, path, flags, mode);
    watchIfFaulty(fd, path);
    return fd;
}

// How many of count bytes may go to fd now; -1 with errno set when none may.
static ssize_t allowed(int fd, size_t count)
{
    if (fd < 0 || fd >= trackedFds || !watched[fd] || budget < 0)
        return (ssize_t)count;
    const long long left = budget;
    if (left <= 0) {
        if (!reported.exchange(1))
            fprintf(stderr, "write_fault: writes to %s now fail with ENOSPC\n", faultName);
        errno = ENOSPC;
        return -1;
    }
    const size_t granted = (size_t)left < count ? (size_t)left : count;
    budget -= (long long)granted;
    return (ssize_t)granted;
}

ssize_t write(int fd, const void *data, size_t count)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
    const ssize_t granted = allowed(fd, count);
    return granted < 0 ? -1 : real(fd, data, (size_t)granted);
}

ssize_t pwrite(int fd, const void *data, size_t count, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(
            dlsym(RTLD_NEXT, "pwrite"));
    const ssize_t granted = allowed(fd, count);
    return granted < 0 ? -1 : real(fd, data, (size_t)granted, offset);
}

ssize_t pwrite64(int fd, const void *data, size_t count, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(
            dlsym(RTLD_NEXT, "pwrite64"));
    const ssize_t granted = allowed(fd, count);
    return granted < 0 ? -1 : real(fd, data, (size_t)granted, offset);
}

} // extern "C"
