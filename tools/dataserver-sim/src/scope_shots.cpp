// Scope shots as blocks: every sample format and layout, segmented records, several blocks per
// segment, and injected faults (a lost block, a wrong sequence number, shots no client can read),
// controlled through the /qv/sim/scope nodes. While /qv/sim/scope/blocks is 0, a client of API
// level 5 or above gets one block per segment, and one below it the plain one-block wave. A tree
// that sends scope vectors (the Cap'n Proto side) sends one whole shot per vector.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "node_tree.hpp"
#include "quvane/dataserver_sim/signals.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::sim {

namespace {

constexpr uint32_t kScopeVectorHeaderBytes = 64;
constexpr uint32_t kFirstLevelWithSegments = 5;

}  // namespace

void NodeTree::addScopeShotNodes() {
  const std::string root = "/qv/sim/scope/";
  add(root + "blocks", settingInteger(0, 0, 64, "Blocks per segment of the scope shots; 0 sends plain waves"));
  add(root + "segments", settingInteger(1, 1, 1024, "Segments per scope record"));
  add(root + "format", settingInteger(0, 0, 2, "Sample type: 0 int16, 1 int32, 2 float"));
  add(root + "interleaved", settingInteger(0, 0, 1, "1 interleaves the channels sample by sample"));
  add(root + "channels", settingInteger(1, 1, 15, "Enabled scope channels, one bit each"));
  add(root + "loseblock", settingInteger(0, 0, INT64_MAX, "1 + the segment whose block 1 is left out; 0 none"));
  add(root + "badsequence", settingInteger(0, 0, INT64_MAX, "1 + the segment whose block 1 has a wrong sequence"));
  add(root + "unreadable", settingInteger(0, 0, 1,
                                          "1 sends shots that no client can read: sample format 3 in scope records, "
                                          "extra header version 1.2 in scope vectors"));
}

bool NodeTree::scopeShotsUnreadable() const {
  const auto found = nodes_.find("/qv/sim/scope/unreadable");
  return found != nodes_.end() && found->second.integer != 0;
}

uint32_t NodeTree::scopeVectorInformation() const {
  const uint32_t major = scopeShotsUnreadable() ? 1 : 0;
  return (major << 21) | (2u << 16) | (kScopeVectorHeaderBytes / 4);
}

void NodeTree::appendScopeVectors(const Node& node, uint64_t first, uint64_t step, uint32_t count,
                                  std::vector<uint8_t>& out) const {
  const LockinSettings settings = lockinSettings(*node.device);
  const uint32_t length = settings.scopeLength;
  const uint64_t dtTicks = uint64_t{1} << settings.scopeTime;
  for (uint32_t shot = 0; shot < count; ++shot) {
    const uint64_t end = first + shot * step;
    const uint64_t start = end - std::min<uint64_t>(end, dtTicks * (length - 1));
    // Version 0.2: timestamp, dt, flags (real samples), scaling, centre frequency, trigger
    // timestamp, averages, segments, total segments, first segment index, two spare words.
    const std::size_t header = out.size();
    out.resize(header + kScopeVectorHeaderBytes, 0);
    const auto put = [&](std::size_t offset, const auto& value) {
      std::memcpy(out.data() + header + offset, &value, sizeof value);
    };
    put(0, start);
    put(8, static_cast<uint32_t>(dtTicks));
    put(16, kScopeVectorScaling);
    put(32, start);
    put(44, uint32_t{1});
    put(48, uint32_t{1});
    // Raw samples, sign-extended to the 32-bit elements.
    for (uint32_t i = 0; i < length; ++i) {
      appendPod(out, static_cast<int32_t>(scopeSample(settings, start + i * dtTicks)));
    }
  }
}

bool NodeTree::scopeBlocksEnabled(uint32_t apiLevel) const {
  const auto found = nodes_.find("/qv/sim/scope/blocks");
  return apiLevel >= kFirstLevelWithSegments || (found != nodes_.end() && found->second.integer > 0);
}

bool NodeTree::appendScopeBlocks(const Node& node, uint64_t first, uint64_t step, uint32_t count,
                                 uint32_t& sequence, std::vector<uint8_t>& out, uint32_t apiLevel) const {
  if (!scopeBlocksEnabled(apiLevel)) return false;
  const auto integer = [this](const char* name) { return nodes_.at(std::string("/qv/sim/scope/") + name).integer; };
  // Plain waves are one block per segment.
  const auto blocks = static_cast<uint32_t>(std::max<int64_t>(1, integer("blocks")));
  const auto segments = static_cast<uint32_t>(integer("segments"));
  const auto format = static_cast<uint8_t>(integer("format"));
  const bool interleaved = integer("interleaved") != 0;
  const auto mask = static_cast<uint32_t>(integer("channels"));
  const int64_t lose = integer("loseblock");
  const int64_t wrong = integer("badsequence");
  const LockinSettings settings = lockinSettings(*node.device);
  const uint32_t length = settings.scopeLength;
  const uint64_t dtTicks = uint64_t{1} << settings.scopeTime;

  for (uint32_t i = 0; i < count; ++i) {
    // `sequence` counts blocks; a segment is `blocks` of them.
    uint32_t counter = sequence++;
    uint32_t segmentIndex = counter / blocks;
    if (blocks > 1 && counter % blocks == 1 && lose == int64_t{segmentIndex} + 1) counter = sequence++;
    segmentIndex = counter / blocks;
    const uint32_t block = counter % blocks;
    const uint32_t begin = static_cast<uint32_t>(uint64_t{length} * block / blocks);
    const uint32_t end = static_cast<uint32_t>(uint64_t{length} * (block + 1) / blocks);
    const uint32_t samples = end - begin;
    const uint64_t timestamp = first + i * step;
    const uint64_t shotStart = timestamp - std::min<uint64_t>(timestamp, dtTicks * (end - 1));

    QVScopeWaveExHeader header{};
    QVScopeWaveHeader& base = header.base;
    base.timestamp = timestamp;
    base.triggerTimestamp = shotStart;
    base.dt = static_cast<double>(dtTicks) / settings.clockbase;
    for (uint32_t c = 0; c < 4; ++c) {
      base.channelEnable[c] = (mask >> c) & 1;
      base.channelInput[c] = static_cast<uint8_t>(c);
      base.channelScaling[c] = std::numeric_limits<float>::quiet_NaN();
    }
    base.sequenceNumber = segmentIndex + (block == 1 && wrong == int64_t{segmentIndex} + 1 ? 1000u : 0u);
    base.segmentNumber = segmentIndex % segments;
    base.blockNumber = block;
    base.totalSamples = length;
    base.blockMarker = block + 1 == blocks ? 1 : 0;
    base.sampleFormat = scopeShotsUnreadable() ? 3 : static_cast<uint8_t>(format | (interleaved ? 0x4 : 0));
    base.sampleCount = samples;
    header.totalSegments = segments;
    appendPod(out, header);

    // Channel c carries the scope signal delayed by c samples.
    const auto raw = [&](uint32_t c, uint32_t k) {
      return scopeSample(settings, shotStart + (begin + k) * dtTicks - std::min<uint64_t>(shotStart, c * dtTicks));
    };
    const auto put = [&](int16_t v) {
      if (format == 0) appendPod(out, v);
      if (format == 1) appendPod(out, static_cast<int32_t>(v) * 65536);
      if (format == 2) appendPod(out, static_cast<float>(v) / 32768.0f);
    };
    if (interleaved) {
      for (uint32_t k = 0; k < samples; ++k) {
        for (uint32_t c = 0; c < 4; ++c) {
          if ((mask >> c) & 1) put(raw(c, k));
        }
      }
    } else {
      for (uint32_t c = 0; c < 4; ++c) {
        if (((mask >> c) & 1) == 0) continue;
        for (uint32_t k = 0; k < samples; ++k) put(raw(c, k));
      }
    }
  }
  return true;
}

}  // namespace quvane::sim
