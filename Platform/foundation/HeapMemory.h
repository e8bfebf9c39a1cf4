#pragma once
// HeapMemory: hands the free memory of the process's malloc heaps back to the system.
//
// glibc keeps freed blocks in its heaps for reuse. Its threshold for mapping big blocks on their
// own rises after such a block is freed (up to 32 MiB), so after a while texture storage and
// decoder buffers come from the heaps too, above all from the loading threads' arenas, and the
// memory a finished show freed stays resident: a thread arena returns only the free space at its
// end, and only beyond a trim threshold that rose with the mapping one. Call this where a large
// working set has just been let go as a whole (the end of a show), not per frame: it walks every
// arena under its lock.
//
// Any thread; it blocks other threads' allocations in an arena while it walks that arena.
namespace platform {

// Returns every whole free page of every malloc arena to the system (the resident memory drops;
// the address space stays reserved for reuse).
void releaseFreeHeapMemory();

}  // namespace platform
