// Buffers for whole files in memory (transfers of up to 120 MiB): reserved
// at once and, when large, backed by huge pages where the system allows it,
// so filling them does not stop at a page fault every 4 KiB.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvel {

// Asks for huge pages over the 2 MiB-aligned inside of [DATA, DATA + BYTES)
// when it is large; memory already touched keeps its pages, and a refusal
// only leaves the ordinary ones.
void advise_huge_pages(const void* data, std::size_t bytes);

// Reserves room for COUNT items in ITEMS, backed as above: for arrays of a
// million rows, which would otherwise fault once every 4 KiB as they fill.
template <class T>
void reserve_big(std::vector<T>& items, std::size_t count) {
  items.reserve(count);
  advise_huge_pages(items.data(), items.capacity() * sizeof(T));
}

// Reserves room for SIZE bytes in BUFFER.
void reserve_big(std::string& buffer, std::size_t size);

// A buffer of SIZE bytes whose content is not cleared: the caller writes it all.
std::string uncleared_big(std::size_t size);

}  // namespace orvel
