#include "engine/memory_reuse.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessavo {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    // One arena: a worker thread's arena cannot hold a block over 64 MiB and would map it
    // anyway. No mapped blocks: every block comes from the heap and its pages are reused.
    // The heap's free top is kept up to the working set of two large photos in flight;
    // past that (a one-off giant image) it is trimmed as usual.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

void release_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tessavo
