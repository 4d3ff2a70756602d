/* Every block the decode helper allocates with malloc starts zeroed, the libraries' as well
 * (the helper exports malloc, so it comes before the C library's). A helper keeps freed
 * memory for the next file, and a reader may leave pixels of its picture unwritten: Qt's
 * BMP reader does wherever RLE data skips ahead or ends, and a hostile file can make other
 * decoders do the same. Those pixels would show the picture of the file decoded before.
 * Pictures are malloc'ed (QImage, our own loaders, operator new), so clearing here covers
 * every reader.
 *
 * Large blocks go through the C library's calloc, which clears only memory that was used
 * before: fresh pages from the kernel are zero already. Small ones keep malloc's per-thread
 * cache and are cleared here, which costs next to nothing at their size. Clearing the
 * reused memory of a 24-megapixel picture takes about 5 ms, against some 300 ms to decode
 * and shrink the photo. Blocks are the C library's own, so its free, realloc and calloc
 * handle them as ever. A program that forks its own zygote carries this malloc too; there it
 * clears nothing until the zygote starts. */

#define _GNU_SOURCE
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define TESSAVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSAVO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(TESSAVO_ADDRESS_SANITIZER)
/* AddressSanitizer's allocator replaces the C library's: ask it to fill every block with
 * zeros (its default fills the first 4 KiB with 0xbe). */
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
    return "malloc_fill_byte=0:max_malloc_fill_size=2147483647";
}
#elif defined(__GLIBC__)
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);

/* Blocks this large are often carved from fresh memory, which calloc need not clear. */
enum { LARGE_BLOCK = 64 * 1024 };

extern int tessavo_helper_guards_on;

void* malloc(size_t size) {
    if (!tessavo_helper_guards_on) return __libc_malloc(size);
    if (size >= LARGE_BLOCK) return __libc_calloc(1, size);
    void* block = __libc_malloc(size);
    if (block) memset(block, 0, size);
    return block;
}
#endif
