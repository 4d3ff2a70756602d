#pragma once

namespace tessavo {

// Makes the C allocator keep the memory of a freed image for the next one instead of
// handing it back to the kernel. Decoded photos are tens of megabytes each; glibc would
// map every one afresh and unmap it on free, and on a virtual machine the page faults of
// touching the new mapping cost about a fifth of a batch's CPU. Call first thing in
// main(), before any thread starts.
//
// Transparent huge pages for the heap (GLIBC_TUNABLES=glibc.malloc.hugetlb=1) are left to
// the user: they save a few per cent when the machine's memory is warm, but on a virtual
// machine whose host has taken back its free memory each fresh 2 MiB page costs
// milliseconds, and a photo batch started after a pause then needs a tenth more CPU.
void keep_freed_memory_for_reuse();

// Gives freed memory back to the kernel: for a long-running process once a job is over.
void release_freed_memory();

}  // namespace tessavo
