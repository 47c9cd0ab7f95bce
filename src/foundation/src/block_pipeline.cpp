#include "quvane/foundation/block_pipeline.hpp"

#include <array>
#include <atomic>
#include <semaphore>
#include <thread>

namespace quvane {

void runBlockPipeline(uint64_t blocks, const std::function<void(uint64_t, int)>& fill,
                      const std::function<void(uint64_t, int)>& use) {
  if (blocks == 0) return;
  if (blocks == 1) {
    fill(0, 0);
    use(0, 0);
    return;
  }
  std::array<std::counting_semaphore<2>, 2> free{std::counting_semaphore<2>(1), std::counting_semaphore<2>(1)};
  std::array<std::counting_semaphore<2>, 2> ready{std::counting_semaphore<2>(0), std::counting_semaphore<2>(0)};
  std::atomic<bool> stop{false};
  std::thread filler([&] {
    for (uint64_t k = 0; k < blocks; ++k) {
      const int slot = static_cast<int>(k % 2);
      free[slot].acquire();
      if (stop.load()) return;
      fill(k, slot);
      ready[slot].release();
    }
  });
  try {
    for (uint64_t k = 0; k < blocks; ++k) {
      const int slot = static_cast<int>(k % 2);
      ready[slot].acquire();
      use(k, slot);
      free[slot].release();
    }
  } catch (...) {
    // The filler waits on at most one slot; both are freed so that it sees the stop either way.
    stop.store(true);
    free[0].release();
    free[1].release();
    filler.join();
    throw;
  }
  filler.join();
}

}  // namespace quvane
