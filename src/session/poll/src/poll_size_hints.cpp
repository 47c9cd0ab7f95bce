#include "quvane/poll/poll_size_hints.hpp"

#include <algorithm>
#include <cmath>

#include "quvane/nodes/qv_node.hpp"

namespace quvane {
namespace {
// Rates vary from poll to poll; a little spare room is cheaper than one more move.
constexpr double kHeadroom = 1.25;
// Below this, growing as the samples come costs nothing worth saving. A path that brings a few
// hundred samples a poll in small events would otherwise grow its buffer five or six times over
// each poll, an allocation and a copy each time: with many such paths that took an eighth of the
// poll's time.
constexpr double kMinHintedSamples = 32;
// A path's highest rate halves over this much polling at lower ones: rates that fell for good stop
// holding room after a while.
constexpr double kPeakHalfLifeSeconds = 10;
}  // namespace

void PollSizeHints::reserveFor(const std::string& path, QvNode& node, double seconds) const {
  const auto known = perSecond_.find(path);
  if (known == perSecond_.end()) return;
  const double expected = known->second.last * seconds;
  if (!(expected >= kMinHintedSamples)) return;
  // Beyond what a size_t holds the container clamps the request to its own limit anyway.
  const auto count = [](double samples) { return samples < 1e18 ? static_cast<size_t>(samples) : size_t{1} << 60; };
  const double room = std::max(expected, known->second.peak * seconds) * kHeadroom;
  node.reserveLastChunk(count(room), count(expected));
}

void PollSizeHints::learn(const std::string& path, const QvNode& node, double seconds) {
  // A poll of no length tells nothing about a poll of some length.
  if (!(seconds > 0) || std::isinf(seconds)) return;
  Rates& rates = perSecond_[path];
  rates.last = static_cast<double>(node.lastChunkSamples()) / seconds;
  rates.peak = std::max(rates.last, rates.peak * std::exp2(-seconds / kPeakHalfLifeSeconds));
}

void PollSizeHints::forget(const std::vector<std::string>& paths) {
  for (const auto& path : paths) perSecond_.erase(path);
}

}  // namespace quvane
