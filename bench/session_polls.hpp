// An API session's polls as the poll benchmarks time them: what a front end does with the tree
// each poll hands over is count its samples.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "quvane/api_session/api_session.hpp"
#include "demod_sample_count.hpp"
#include "measure.hpp"

namespace quvane::bench {

/// Polls of `pollSeconds` with `flags` for about `duration`; the demodulator samples they brought.
inline uint64_t pollFor(ApiSession& api, double duration, double pollSeconds, uint32_t flags = 0) {
  uint64_t samples = 0;
  const auto start = std::chrono::steady_clock::now();
  do {
    CoreNodeTree tree = api.poll(pollSeconds, 1000, flags);
    samples += countDemodSamples(tree);
  } while (seconds(start) < duration);
  return samples;
}

/// One poll; `peak` is the peak resident memory during it, `growth` that above the size before.
inline uint64_t pollOnce(ApiSession& api, double pollSeconds, double& peak, double& growth) {
  const double before = statusBytes("VmRSS");
  resetPeakRss();
  uint64_t samples = 0;
  {
    CoreNodeTree tree = api.poll(pollSeconds, 1000, 0);
    samples = countDemodSamples(tree);
    // Read while the tree is held: its memory is what the poll handed over.
    peak = statusBytes("VmHWM");
  }
  peak = std::max(peak, statusBytes("VmHWM"));
  growth = peak - before;
  return samples;
}

}  // namespace quvane::bench
