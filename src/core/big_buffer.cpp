#include "core/big_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace orvel {
namespace {

constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kWorthIt = 4u << 20;

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) {
  if (bytes < kWorthIt) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~std::uintptr_t(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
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
