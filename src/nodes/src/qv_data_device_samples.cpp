#include "quvane/nodes/qv_data_device_samples.hpp"

#include "quvane/nodes/event_readers.hpp"

namespace quvane {
namespace {

template <typename Record, typename Sample>
void decodeRecords(const QVEvent& event, std::vector<Sample>& out) {
  const size_t count = checkedRecordCount(event, sizeof(Record));
  reserveForAppend(out, count);
  for (size_t i = 0; i < count; ++i) {
    out.emplace_back(readEventRecord<Record>(event, i));
  }
}

/// Applies `f` to each measurement (every double field) of the three samples.
template <typename F>
void forEachMeasurement(CoreImpedanceSample& out, const CoreImpedanceSample& a, const CoreImpedanceSample& b,
                        F&& f) {
  f(out.realz, a.realz, b.realz);
  f(out.imagz, a.imagz, b.imagz);
  f(out.frequency, a.frequency, b.frequency);
  f(out.phase, a.phase, b.phase);
  f(out.param0, a.param0, b.param0);
  f(out.param1, a.param1, b.param1);
  f(out.drive, a.drive, b.drive);
  f(out.bias, a.bias, b.bias);
}

}  // namespace

void SampleTraits<CoreImpedanceSample>::decodeEvent(const QVEvent& event,
                                                    std::vector<CoreImpedanceSample>& out) {
  decodeRecords<QVImpedanceSample>(event, out);
}

CoreImpedanceSample SampleTraits<CoreImpedanceSample>::interpolate(const CoreImpedanceSample& previous,
                                                                   const CoreImpedanceSample& next,
                                                                   uint64_t gridTime, int mode) noexcept {
  const uint64_t gap = next.timestamp - previous.timestamp;
  const uint64_t offset = gridTime - previous.timestamp;
  CoreImpedanceSample cell = previous;
  if (mode == kGridModeLinear) {
    if (gap != 0) {
      const double fraction =
          static_cast<double>(static_cast<int64_t>(offset)) / static_cast<double>(static_cast<int64_t>(gap));
      forEachMeasurement(cell, previous, next,
                         [fraction](double& out, double p, double n) { out = p + (n - p) * fraction; });
    }
  } else if (offset > gap / 2) {
    cell = next;
  }
  cell.timestamp = gridTime;
  return cell;
}

void SampleTraits<CoreImpedanceSample>::addToMean(CoreImpedanceSample& mean,
                                                  const CoreImpedanceSample& sample,
                                                  uint64_t joined) noexcept {
  if (joined == 0) {
    mean = sample;
    return;
  }
  const double n = static_cast<double>(joined);
  const double share = 1.0 / (n + 1.0);
  forEachMeasurement(mean, sample, mean, [share, n](double& out, double value, double old) {
    out = value * share + n * share * old;
  });
}

void SampleTraits<CoreImpedanceSample>::storeCell(CoreImpedanceSample& cell, const CoreImpedanceSample& value,
                                                  uint32_t count, bool average) noexcept {
  if (!average || count == 0) {
    cell = value;
    return;
  }
  const double k = static_cast<double>(count);
  const double share = 1.0 / (k + 1.0);
  forEachMeasurement(cell, value, cell,
                     [share, k](double& out, double v, double old) { out = v * share + k * share * old; });
}

void SampleTraits<CoreCounterSample>::decodeEvent(const QVEvent& event, std::vector<CoreCounterSample>& out) {
  decodeRecords<QVCounterSample>(event, out);
}

void SampleTraits<CoreTriggerSample>::decodeEvent(const QVEvent& event, std::vector<CoreTriggerSample>& out) {
  decodeRecords<QVTriggerSample>(event, out);
}

template class qvData<CoreImpedanceSample>;
template class qvData<CoreCounterSample>;
template class qvData<CoreTriggerSample>;

}  // namespace quvane
