// Pages of memory: which are in, and bringing fresh ones in together. Taken one fault at a time
// as a buffer fills, fresh pages cost several times the writes that fill them (on a virtual
// machine tens of microseconds each, against a few for pages taken together).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quvane::detail {

/// The system's page size.
std::uintptr_t pageBytes() noexcept;
/// Whether the page holding `address` is in memory.
bool pageInMemory(const void* address) noexcept;
/// The bytes of the pages of `bytes` from `data` that are in memory, up to the first step of pages
/// none of which is: buffers fill from the front, and a reservation of gigabytes is then not
/// looked through to its end. All when the system cannot tell.
std::size_t residentBytes(const void* data, std::size_t bytes) noexcept;
/// Brings the whole pages among the `bytes` from `from` into memory in one request, unless the
/// last of them is there already (buffers fill from the front); whether they are in memory now.
bool claimPages(void* from, std::size_t bytes) noexcept;
/// Brings the pages under the `bytes` from `from` into memory for writing in one request, those of
/// a file's shared mapping too; 0, or the system's error (EINVAL where the request is unknown).
int populateForWriting(void* from, std::size_t bytes) noexcept;
/// Whether claimPages brings pages in on this system, as far as its requests so far tell.
bool claimsBringPages() noexcept;
/// Asks for huge pages for a block of at least 32 MiB (one the C library maps on its own, apart
/// from its heap); smaller blocks, and systems without huge pages, are left as they are.
void preferHugePages(void* from, std::size_t bytes) noexcept;

/// From this size on, a copy whose reader comes only after much else has passed through the
/// caches (a poll's samples, values queued until the next poll) goes past them: writing through
/// them first reads every line of the destination from memory and drives out the data that the
/// next copies read. Smaller copies, as of many slow paths, stay in the caches for their reader.
inline constexpr std::size_t kCopyPastCachesBytes = std::size_t{32} << 10;

/// Copies `bytes` to `to`, past the caches where the copy reaches kCopyPastCachesBytes, the machine
/// can, the destination is 16-byte aligned and its pages are `inMemory`; else as memcpy. A page
/// written for the first time is cleared by the system, which leaves it in the caches; stores past
/// the caches then cost more than ordinary ones (about half as much again), while into memory
/// written before they cost a third. The source may lie anywhere, as records do in a received frame.
void copyPastCaches(void* to, const void* from, std::size_t bytes, bool inMemory) noexcept;

/// Brings in the pages of the room reserved behind a vector's elements, before it is filled. A
/// list that large is freed and taken again within a run and from one run to the next: in huge
/// pages, it gets the same memory back each time rather than fresh pages one fault at a time.
template <typename T>
void claimReservedRoom(std::vector<T>& vector) noexcept {
  preferHugePages(vector.data(), vector.capacity() * sizeof(T));
  claimPages(vector.data() + vector.size(), (vector.capacity() - vector.size()) * sizeof(T));
}

}  // namespace quvane::detail
