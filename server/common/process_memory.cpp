#include "common/process_memory.h"

#include <cstdlib> // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellora::server {

void tuneAllocator()
{
#if defined(__GLIBC__)
    // By default glibc maps every block above a few hundred kilobytes on its own and
    // unmaps it when freed, and hands the top of each thread's heap back at once. An
    // answer leaves through buffers of a megabyte or more (the socket's, the encrypted
    // copy), so each one cost page faults on every page, and every unmapping stopped
    // all the other threads of the process to flush their address caches: eight clients
    // of the large listing got less than three times what one got, on four cores. Freed
    // blocks now stay for the next answer. The top of a thread's heap goes back once more
    // than `trimAbove` of it is free: malloc_trim() gives back free blocks inside a heap
    // but not the top of any heap but the main thread's, so this is the bound on what
    // each thread keeps after a burst.
    constexpr int mapAbove = 32 * 1024 * 1024; // the most glibc takes
    constexpr int trimAbove = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, mapAbove);
    mallopt(M_TRIM_THRESHOLD, trimAbove);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vellora::server
