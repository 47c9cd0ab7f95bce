#pragma once

// Synthetic scope blocks and a processor chain without module or server: the blocks go through
// the shot assembler into the processor of a mode and end in a history node.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/module_scope/scope_intake.hpp"

namespace quvane::test {

struct BlockShape {
  uint8_t sampleformat = kScopeFormatFloat;
  std::array<uint8_t, 4> enable{1, 0, 0, 0};
  uint64_t totalsamples = 0;
  uint32_t segment = 0;
  uint32_t segments = 1;
  uint32_t block = 0;
  bool last = true;
  uint32_t sequence = 0;
  uint8_t flags = 0;
  uint64_t start = 1000;
  uint64_t triggerDelay = 0;  // ticks after the first sample
  uint64_t dtTicks = 4;
  double timeBase = 1e-9;
  float scaling = std::numeric_limits<float>::quiet_NaN();
  double offset = 0.0;
};

/// A block holding `values` as laid out by the shape's format (channel blocks or interleaved).
inline CoreScopeWave makeBlock(const BlockShape& shape, const std::vector<double>& values) {
  CoreScopeWave w(shape.timeBase);
  w.sampleformat = shape.sampleformat;
  w.channelenable = shape.enable;
  w.channelCount = w.enabledChannelCount(4);
  w.samplecount = static_cast<uint32_t>(values.size() / std::max<uint32_t>(w.channelCount, 1));
  w.totalsamples = shape.totalsamples == 0 ? w.samplecount : shape.totalsamples;
  w.segmentnumber = shape.segment;
  w.totalsegments = shape.segments;
  w.blocknumber = shape.block;
  w.blockmarker = shape.last ? 1 : 0;
  w.sequencenumber = shape.sequence;
  w.flags = shape.flags;
  w.dt = static_cast<double>(shape.dtTicks) * shape.timeBase;
  w.startTimestamp = shape.start;
  w.timestamp = shape.start + shape.dtTicks * w.samplecount;
  w.triggertimestamp = shape.start + shape.triggerDelay;
  for (size_t c = 0; c < 4; ++c) {
    if (shape.enable[c] != 0) {
      w.channelscaling[c] = shape.scaling;
      w.channeloffset[c] = shape.offset;
    }
  }
  for (double v : values) {
    switch (shape.sampleformat & 3) {
      case kScopeFormatInt16: w.int16Samples.push_back(static_cast<int16_t>(v)); break;
      case kScopeFormatInt32: w.int32Samples.push_back(static_cast<int32_t>(v)); break;
      default: w.floatSamples.push_back(static_cast<float>(v)); break;
    }
  }
  return w;
}

/// The processor chain of one path for a mode.
struct ScopeChain {
  explicit ScopeChain(int32_t mode, int32_t apiLevel = 6) {
    settings.mode = mode;
    intake = std::make_unique<GeneralEventProcessor>(history, &settings, &statusTimes, apiLevel, tracker, names);
  }
  bool add(const CoreScopeWave& block) { return intake->makeScopeProcessor().addBlock(block); }
  const CoreScopeWave& result() const { return history->lastChunk().samples.back(); }
  /// The float samples of enabled channel q of the newest result.
  std::vector<float> channel(uint32_t q) const {
    const CoreScopeWave& r = result();
    const auto n = r.totalsamples;
    return std::vector<float>(r.floatSamples.begin() + q * n, r.floatSamples.begin() + (q + 1) * n);
  }

  ScopeModuleSettings settings;
  StatusTimes statusTimes;
  std::shared_ptr<detail::ScopeHistory> history = std::make_shared<detail::ScopeHistory>(true);
  std::shared_ptr<ChunkNameGenerator> names = std::make_shared<ChunkNameGenerator>();
  std::shared_ptr<TimeTracker> tracker = TimeTracker::make();
  std::unique_ptr<GeneralEventProcessor> intake;
};

}  // namespace quvane::test
