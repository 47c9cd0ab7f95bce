// A poll result of demodulator samples as the poll leaves it, for the conversion benchmarks: one
// timestamped node per path with one chunk, filled by the calls the poll makes for received
// samples, and four demodulators per device as a poll of many of them gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"

namespace quvane::bench {

inline CoreNodeTree demodPollResult(size_t paths, size_t samplesPerPath) {
  std::vector<CoreDemodSample> samples(samplesPerPath);
  for (size_t k = 0; k < samplesPerPath; ++k) {
    CoreDemodSample& s = samples[k];
    s.timestamp = 1'000'000 + 32 * k;
    s.x = 1e-3 * static_cast<double>(k);
    s.y = -1e-3 * static_cast<double>(k);
    s.frequency = 1e5;
    s.phase = 0.5;
    s.bits = static_cast<uint32_t>(k);
    s.trigger = 0;
    s.auxin0 = 0.25;
    s.auxin1 = 0.5;
  }
  CoreNodeTree tree;
  for (size_t p = 0; p < paths; ++p) {
    const std::string path = "/dev" + std::to_string(2000 + p / 4) + "/demods/" + std::to_string(p % 4) + "/sample";
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    node->resize(1);
    node->setName(path);
    node->appendSamples(samples);
    node->setLastContinuousTime(ContinuousTime{});
    tree.emplace(path, std::move(node));
  }
  return tree;
}

}  // namespace quvane::bench
