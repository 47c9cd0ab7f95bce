#include "quvane/foundation/memory_pages.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

namespace quvane::detail {

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14 on; older headers lack the name
#endif

/// Set once the system turns down requests to bring pages in, as systems older than the request do.
std::atomic<bool> claimsRefused{false};

/// The whole pages of `pageSize` bytes (a power of two) inside [from, from + bytes), as addresses.
struct PageSpan {
  std::uintptr_t begin, end;
};
PageSpan wholePages(const void* from, std::size_t bytes, std::uintptr_t pageSize) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(from);
  return {(at + pageSize - 1) & ~(pageSize - 1), (at + bytes) & ~(pageSize - 1)};
}

}  // namespace

std::uintptr_t pageBytes() noexcept {
  static const auto bytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

std::size_t residentBytes(const void* data, std::size_t bytes) noexcept {
  const std::uintptr_t pageSize = pageBytes();
  constexpr std::size_t kPagesPerStep = 4096;
  unsigned char state[kPagesPerStep];
  const auto first = reinterpret_cast<std::uintptr_t>(data) & ~(pageSize - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  std::size_t resident = 0;
  for (auto at = first; at < end; at += kPagesPerStep * pageSize) {
    const std::size_t length = std::min<std::uintptr_t>(end - at, kPagesPerStep * pageSize);
    if (::mincore(reinterpret_cast<void*>(at), length, state) != 0) return bytes;
    const std::size_t pages = (length + pageSize - 1) / pageSize;
    std::size_t inStep = 0;
    for (std::size_t i = 0; i < pages; ++i) inStep += state[i] & 1;
    if (inStep == 0) break;
    resident += inStep;
  }
  return std::min(bytes, resident * pageSize);
}

bool pageInMemory(const void* address) noexcept {
  unsigned char state = 0;
  auto* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(pageBytes() - 1));
  return ::mincore(page, 1, &state) == 0 && (state & 1) != 0;
}

bool claimPages(void* from, std::size_t bytes) noexcept {
  const std::uintptr_t page = pageBytes();
  const auto [begin, end] = wholePages(from, bytes, page);
  if (end <= begin) return false;
  if (pageInMemory(reinterpret_cast<void*>(end - 1))) return true;
  // Asking again for pages in memory costs a walk over them: the request starts at the first
  // page missing, found by halving as buffers fill from the front.
  std::uintptr_t first = begin / page, last = (end - 1) / page;
  while (first < last) {
    const std::uintptr_t middle = first + (last - first) / 2;
    if (pageInMemory(reinterpret_cast<void*>(middle * page))) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  // Older systems do not know the request; the pages then come with the writes, as before.
  const int error = populateForWriting(reinterpret_cast<void*>(first * page), end - first * page);
  if (error == EINVAL) claimsRefused.store(true, std::memory_order_relaxed);
  return error == 0;
}

int populateForWriting(void* from, std::size_t bytes) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t first = at & ~(pageBytes() - 1);
  return ::madvise(reinterpret_cast<void*>(first), at + bytes - first, kPopulateWrite) == 0 ? 0 : errno;
}

bool claimsBringPages() noexcept { return !claimsRefused.load(std::memory_order_relaxed); }

void preferHugePages(void* from, std::size_t bytes) noexcept {
  constexpr std::size_t kFromBytes = std::size_t{32} << 20;
  constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;
  if (bytes < kFromBytes) return;
  const auto [begin, end] = wholePages(from, bytes, kHugePageBytes);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void copyPastCaches(void* to, const void* from, std::size_t bytes, [[maybe_unused]] bool inMemory) noexcept {
  std::size_t done = 0;
#if defined(__SSE2__)
  if (inMemory && bytes >= kCopyPastCachesBytes && reinterpret_cast<std::uintptr_t>(to) % 16 == 0) {
    auto* out = static_cast<__m128i*>(to);
    const auto* in = static_cast<const __m128i*>(from);
    // Whole lines of four stores each, which the machine writes out at once.
    for (; done + 64 <= bytes; done += 64) {
      const std::size_t i = done / 16;
      const __m128i a = _mm_loadu_si128(in + i);
      const __m128i b = _mm_loadu_si128(in + i + 1);
      const __m128i c = _mm_loadu_si128(in + i + 2);
      const __m128i d = _mm_loadu_si128(in + i + 3);
      _mm_stream_si128(out + i, a);
      _mm_stream_si128(out + i + 1, b);
      _mm_stream_si128(out + i + 2, c);
      _mm_stream_si128(out + i + 3, d);
    }
    // Streaming stores are not ordered with later ones: whoever reads the copy next sees it all.
    _mm_sfence();
  }
#endif
  std::memcpy(static_cast<char*>(to) + done, static_cast<const char*>(from) + done, bytes - done);
}

}  // namespace quvane::detail
