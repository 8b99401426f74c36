// Buffers for whole files in memory (transfers of up to 120 MiB): reserved
// at once and, when large, backed by huge pages where the system allows it,
// so filling them does not stop at a page fault every 4 KiB.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvel {

// When [DATA, DATA + BYTES) is large: asks for huge pages over it, as
// above, and maps every page of it at once, in one call, instead of one
// fault at a time as it is first written. For memory about to be filled whole.
void advise_and_map(const void* data, std::size_t bytes);

// Reserves room for COUNT items in ITEMS, backed as above and mapped at
// once: for arrays of a million rows that are about to be filled, which
// would otherwise fault once every 4 KiB (or 2 MiB) as they fill.
template <class T>
void reserve_big(std::vector<T>& items, std::size_t count) {
  items.reserve(count);
  advise_and_map(items.data(), items.capacity() * sizeof(T));
}

// Has the allocator keep freed memory for the next allocation (up to 64 MiB
// at the top of each heap) and hand out blocks of up to 32 MiB from its
// heaps, instead of returning large blocks to the system as soon as they are
// freed: threads that each build and drop a project's rows, one project after
// another, would otherwise get every block cleared afresh by the system. The
// program sets it once at start.
void keep_freed_memory();

// Reserves room for SIZE bytes in BUFFER.
void reserve_big(std::string& buffer, std::size_t size);

// A buffer of SIZE bytes whose content is not cleared: the caller writes it all.
std::string uncleared_big(std::size_t size);

}  // namespace orvel
