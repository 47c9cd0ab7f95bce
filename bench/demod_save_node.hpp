// One unchunked demodulator node of n samples with varied values, as the file-writer benchmarks
// save it.
#pragma once

#include <cstdint>
#include <memory>

#include "quvane/nodes/qv_data_scalar.hpp"

namespace quvane::bench {

inline std::shared_ptr<qvData<CoreDemodSample>> demodSaveNode(uint64_t n) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->growBy(1);
  auto& samples = node->lastChunk().samples;
  samples.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    CoreDemodSample s;
    s.timestamp = 1000 + 448 * i;
    s.x = 1e-3 * static_cast<double>(i % 1000) + 1e-7;
    s.y = -2e-5 * static_cast<double>(i % 777);
    s.frequency = 1234567.891234;
    s.phase = 0.001 * static_cast<double>(i % 6283);
    s.bits = static_cast<uint32_t>(i & 0xff);
    s.trigger = 0;
    s.auxin0 = 0.5;
    s.auxin1 = -0.25;
    samples.push_back(s);
  }
  return node;
}

}  // namespace quvane::bench
