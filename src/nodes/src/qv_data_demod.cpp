#include "quvane/foundation/time.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "record_decoding.hpp"

namespace quvane {
namespace {

/// The six measured doubles of a demodulator sample, for rules that treat them alike.
template <typename F>
void forEachMeasurement(CoreDemodSample& a, const CoreDemodSample& b, F&& f) {
  f(a.x, b.x);
  f(a.y, b.y);
  f(a.frequency, b.frequency);
  f(a.phase, b.phase);
  f(a.auxin0, b.auxin0);
  f(a.auxin1, b.auxin1);
}

}  // namespace

void SampleTraits<CoreDemodSample>::decodeEvent(const QVEvent& event, std::vector<CoreDemodSample>& out) {
  detail::decodeRecords<QVDemodSample>(event, out);
}

void SampleTraits<CoreDemodSample>::appendRecordBlock(std::span<const uint8_t> records,
                                                      std::vector<CoreDemodSample>& out) {
  detail::appendRecordBlock<QVDemodSample>(records.data(), records.size() / sizeof(QVDemodSample), out);
}

bool appendRecordsAsReceived(QvNode& node, const QVEvent& event, std::span<const uint8_t> records) {
  auto* samples = dynamic_cast<qvData<CoreDemodSample>*>(&node);
  return samples != nullptr && samples->appendRecordsAsReceived(eventPath(event), records);
}

CoreDemodSample SampleTraits<CoreDemodSample>::interpolate(const CoreDemodSample& previous,
                                                           const CoreDemodSample& next, uint64_t gridTime,
                                                           int mode) noexcept {
  const auto gap = static_cast<int64_t>(next.timestamp - previous.timestamp);
  const auto offset = static_cast<int64_t>(gridTime - previous.timestamp);
  CoreDemodSample cell = previous;
  if (mode == kGridModeLinear) {
    if (gap != 0) {
      const double fraction = static_cast<double>(offset) / static_cast<double>(gap);
      forEachMeasurement(cell, next,
                         [fraction](double& value, double to) { value += (to - value) * fraction; });
    }
  } else if (offset > (gap >> 1)) {
    cell = next;
  }
  cell.timestamp = gridTime;
  return cell;
}

void SampleTraits<CoreDemodSample>::addToMean(CoreDemodSample& mean, const CoreDemodSample& sample,
                                              uint64_t joined) noexcept {
  if (joined == 0) {
    mean = sample;
    return;
  }
  const double n = static_cast<double>(joined);
  forEachMeasurement(mean, sample,
                     [n](double& m, double x) { m = detail::joinedMean(m, x, n); });
}

CoreDemodSample SampleTraits<CoreDemodSample>::meanSample(const CoreDemodSample& mean,
                                                          uint64_t gridTime) noexcept {
  CoreDemodSample cell = mean;
  cell.timestamp = gridTime;
  return cell;
}

void SampleTraits<CoreDemodSample>::storeCell(CoreDemodSample& cell, const CoreDemodSample& value,
                                              uint32_t count, bool average) noexcept {
  if (!average || count == 0) {
    cell = value;
    return;
  }
  const double k = static_cast<double>(count);
  forEachMeasurement(
      cell, value, [k](double& old, double x) { old = detail::joinedMean(old, x, k); });
}

bool SampleTraits<CoreDemodSample>::alignToTimestamp(qvData<CoreDemodSample>& node, uint64_t& timestamp) {
  auto& chunk = node.lastChunk();
  auto& samples = chunk.samples;
  if (samples.empty()) {
    return false;
  }
  const uint64_t first = samples.front().timestamp;
  const int64_t ahead = timestampDelta(first, timestamp);
  if (ahead < 0) {
    timestamp = first;
    return false;
  }
  if (ahead == 0) {
    return true;
  }
  size_t index = 0;
  const ContinuousTime& record = chunk.continuousTime;
  if (record.fill_holes && record.min_delta != 0 && !record.invalid_delta) {
    // Without holes the samples lie min_delta apart: one division finds the new first sample.
    const uint64_t k = (timestamp - first) / record.min_delta;
    if (k >= samples.size()) {
      return false;
    }
    index = static_cast<size_t>(k);
  } else {
    index = 1;
    while (index < samples.size() && timestampDelta(timestamp, samples[index].timestamp) < 0) {
      ++index;
    }
    if (index == samples.size()) {
      return false;
    }
  }
  timestamp = samples[index].timestamp;
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

template class qvData<CoreDemodSample>;

}  // namespace quvane
