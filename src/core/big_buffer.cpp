#include "core/big_buffer.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace orvel {
namespace {

constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kWorthIt = 4u << 20;

// Asks for huge pages over the 2 MiB-aligned inside of [DATA, DATA + BYTES)
// when it is large; memory already touched keeps its pages, and a refusal
// only leaves the ordinary ones.
void advise_huge_pages(const void* data, std::size_t bytes) {
  if (bytes < kWorthIt) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~std::uintptr_t(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void advise_and_map(const void* data, std::size_t bytes) {
  if (bytes < kWorthIt) return;
  advise_huge_pages(data, bytes);
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = start & ~(page - 1);
  const std::uintptr_t end = (start + bytes + page - 1) & ~(page - 1);
  // Older systems refuse the request; the pages then fault in as before.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

void keep_freed_memory() {
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void reserve_big(std::string& buffer, std::size_t size) {
  buffer.reserve(size);
  advise_huge_pages(buffer.data(), buffer.capacity());
}

std::string uncleared_big(std::size_t size) {
  std::string buffer;
  reserve_big(buffer, size);
  buffer.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  return buffer;
}

}  // namespace orvel
