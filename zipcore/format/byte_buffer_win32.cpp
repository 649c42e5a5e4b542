// Large buffers on Windows (byte_buffer.h).
#include <new>

#include "byte_buffer.h"

namespace zipcore {

// Windows gives large pages only to accounts with the right to lock memory:
// the heap, as for any buffer.
void* AllocateLarge(size_t bytes) { return ::operator new(bytes); }
void FreeLarge(void* p, size_t) { ::operator delete(p); }

}  // namespace zipcore
