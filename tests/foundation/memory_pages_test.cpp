#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "quvane/foundation/memory_pages.hpp"

namespace quvane {
namespace {

// Pages are asked for whole and at once, unless the last of them is in memory already (buffers
// fill from the front); what was written before stays.
TEST(MemoryPages, ClaimedPagesAreInMemoryWithTheirContents) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t pages = 8;
  struct Case {
    const char* name;
    size_t from, bytes;
    std::vector<size_t> written;   // pages written before the claim
    std::vector<size_t> resident;  // pages in memory after it
  };
  const Case cases[] = {
      {"whole pages", 0, 4 * page, {0}, {0, 1, 2, 3}},
      {"whole pages after some in memory", 0, 6 * page, {0, 1, 2}, {0, 1, 2, 3, 4, 5}},
      {"parts of pages", page / 2, 2 * page, {}, {1}},
      {"less than a page", 0, page / 2, {}, {}},
      {"the last page in memory", 0, 4 * page, {3}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* mapped = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // A system that maps larger pages on a write would bring in a written page's neighbours.
    ::madvise(mapped, pages * page, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<uint8_t*>(mapped);
    for (size_t p : c.written) bytes[p * page] = static_cast<uint8_t>(p + 1);
    // Whether the pages are in memory now, as the copy that follows a claim needs to know.
    EXPECT_EQ(detail::claimPages(bytes + c.from, c.bytes), !c.resident.empty());
    for (size_t p = 0; p < pages; ++p) {
      const bool expected = std::find(c.resident.begin(), c.resident.end(), p) != c.resident.end();
      EXPECT_EQ(detail::pageInMemory(bytes + p * page), expected) << "page " << p;
    }
    for (size_t p : c.written) EXPECT_EQ(bytes[p * page], p + 1);
    ::munmap(mapped, pages * page);
  }
}

}  // namespace
}  // namespace quvane
