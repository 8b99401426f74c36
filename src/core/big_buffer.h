// Buffers for whole files in memory (transfers of up to 120 MiB): reserved
// at once and, when large, backed by huge pages where the system allows it,
// so filling them does not stop at a page fault every 4 KiB.
#pragma once

#include <cstddef>
#include <string>

namespace orvel {

// Reserves room for SIZE bytes in BUFFER.
void reserve_big(std::string& buffer, std::size_t size);

// A buffer of SIZE bytes whose content is not cleared: the caller writes it all.
std::string uncleared_big(std::size_t size);

}  // namespace orvel
