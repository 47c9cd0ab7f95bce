// Second and third passes of the tree simplification (how many alternative paths may need cache
// room at once; which plays stream their waveform through the cache in parts) and the FIFO play
// mode's choice of waveforms that get a fixed place in waveform memory.
#include <algorithm>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_planner/prefetch.hpp"
#include "quvane/kadrel_waves/waveform.hpp"
#include "tree_walk.hpp"

namespace quvane::kadrel {

void Prefetch::computeBranchWidths(const NodePtr& start) {
  detail::walkTree(start, [this](const NodePtr& x, detail::NodeStack& stack) {
    const std::int32_t width = x->planFlag;
    switch (x->type) {
      case Node::TABLE:
      case Node::PLAY:
        if (x->next) {
          x->next->planFlag = width == 0 ? 1 : width;
          stack.push_back(x->next);
        }
        break;
      case Node::BRANCH: {
        const std::int32_t armWidth = width + static_cast<std::int32_t>(x->children.size()) - 1;
        maxBranchWidth = std::max(maxBranchWidth, armWidth);
        if (x->next) {
          x->next->planFlag = width;
          stack.push_back(x->next);
        }
        // An arm already that wide was walked with its width, so it is not walked again.
        for (const NodePtr& arm : x->children) {
          if (!arm || arm->planFlag >= armWidth) continue;
          arm->planFlag = armWidth;
          stack.push_back(arm);
        }
        break;
      }
      default:
        if (x->next) {
          x->next->planFlag = width;
          stack.push_back(x->next);
        }
        if (x->body) {
          x->body->planFlag = width;
          stack.push_back(x->body);
        }
        break;
    }
  });
}

void Prefetch::splitLargeWaveforms(const NodePtr& start) {
  detail::walkTree(start, [this](const NodePtr& x, detail::NodeStack& stack) {
    if (x->next) stack.push_back(x->next);
    for (const NodePtr& child : x->children) stack.push_back(child);
    if (x->body) stack.push_back(x->body);
    if (x->type != Node::PLAY || x->playConfig.noWave || !x->wave) return;

    Waveform& wave = *x->wave;
    Signal& signal = wave.signal;
    const auto length = static_cast<std::uint32_t>(signal.length);
    const std::uint32_t granularity = device.waveformGranularity;
    if (length != 0 && granularity != 0) {
      const std::uint32_t aligned =
          std::max((length / granularity + 1 - (length % granularity == 0 ? 1 : 0)) * granularity,
                   wave.minLength);
      if (aligned != length) signal.setLength(aligned);
    }

    const std::uint32_t bytes = waveformBytes(wave);
    const std::uint32_t capacity = device.waveformMemorySize;
    const auto widest = static_cast<std::uint32_t>(maxBranchWidth);
    const std::uint32_t share = capacity / widest;
    const auto playLength = static_cast<std::uint32_t>(x->argValue);
    const std::uint32_t played = signal.channels * playLength;
    std::uint32_t parts = 1;
    if (share < bytes && playLength == 0) parts = bytes * widest / (capacity / 2) + 1;
    if (share < played) parts = played * widest / (capacity / 2) + 1;
    if (parts > 1) {
      x->partCount = static_cast<std::int32_t>(parts);
      // Slot 0 whatever the configuration: the emission reads it as the streamed block's address.
      x->registers[0] = static_cast<std::int32_t>(Resources::newRegister());
      if (const NodePtr load = x->loadNode.lock()) {
        load->registers[0] = x->registers[0];
        load->partCount = x->partCount;
      }
    }
  });
}

namespace {

/// Whether the walk up from a large play finds a reason to give its waveform a fixed place:
/// an enclosing branch or loop, or an earlier play of a waveform without one.
bool needsFixedPlace(const Node& play, const DeviceConstants& device) {
  const std::uint32_t largePlay = device.largePlayBlocks * device.allocationBlockSize;
  for (std::shared_ptr<Node> a = play.parent.lock(); a; a = a->parent.lock()) {
    if (a->type == Node::PLAY) {
      if (largePlay < (device.sampleBits * static_cast<std::uint32_t>(a->argValue)) >> 3) return false;
      if (a->wave && !a->wave->fixedAllocation) return true;
    } else if (a->type == Node::BRANCH || a->type == Node::LOOP) {
      return true;
    }
  }
  return false;
}

}  // namespace

void Prefetch::markWaveformFlags() {
  bool first = true;
  const std::uint32_t smallSize = device.allocationBlockMultiple * device.allocationBlockSize;
  detail::walkTree(root, [&](const NodePtr& x, detail::NodeStack& stack) {
    if (x->type == Node::PLAY && x->wave && !x->wave->fixedAllocation) {
      Waveform& wave = *x->wave;
      if (first || wave.allocationSize < smallSize || needsFixedPlace(*x, device)) wave.fixedAllocation = true;
      first = false;
    }
    if (x->next) stack.push_back(x->next);
    if (x->type == Node::LOOP && x->body) stack.push_back(x->body);
    if (x->type == Node::BRANCH)
      for (const NodePtr& arm : x->children) stack.push_back(arm);
  });
}

}  // namespace quvane::kadrel
