/*
 * Trims the malloc heaps, asking for no spare space at the top.
 */
#include <Platform/foundation/HeapMemory.h>

#include <malloc.h>

namespace platform {

void releaseFreeHeapMemory() { malloc_trim(0); }

}  // namespace platform
