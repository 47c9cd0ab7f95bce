#include "quvane/nodes/qv_data_double.hpp"

#include <cstring>

#include "quvane/nodes/event_readers.hpp"

namespace quvane {

void SampleTraits<CoreDouble>::decodeEvent(const QVEvent& event, std::vector<CoreDouble>& out) {
  if (event.valueType == QV_VALUE_TYPE_DOUBLE) {
    const size_t count = checkedRecordCount(event, sizeof(double));
    reserveForAppend(out, count);
    for (size_t i = 0; i < count; ++i) {
      double value;
      std::memcpy(&value, event.data + i * sizeof(double), sizeof(double));
      out.emplace_back(value);
    }
    return;
  }
  const size_t count = checkedRecordCount(event, sizeof(QVDoubleData));
  reserveForAppend(out, count);
  for (size_t i = 0; i < count; ++i) {
    QVDoubleData record;
    std::memcpy(&record, event.data + i * sizeof(QVDoubleData), sizeof(QVDoubleData));
    out.emplace_back(record);
  }
}

CoreDouble SampleTraits<CoreDouble>::interpolate(const CoreDouble& previous, const CoreDouble& next,
                                                 uint64_t gridTime, int mode) {
  const uint64_t gap = next.timestamp - previous.timestamp;
  const uint64_t offset = gridTime - previous.timestamp;
  if (mode == kGridModeLinear) {
    if (gap == 0) {
      return CoreDouble(gridTime, previous.value);
    }
    const double span = static_cast<double>(static_cast<int64_t>(gap));
    const double elapsed = static_cast<double>(static_cast<int64_t>(offset));
    return CoreDouble(gridTime, previous.value + (next.value - previous.value) * elapsed / span);
  }
  return CoreDouble(gridTime, offset > gap / 2 ? next.value : previous.value);
}

void SampleTraits<CoreDouble>::addToMean(CoreDouble& mean, const CoreDouble& sample, uint64_t joined) noexcept {
  if (joined == 0) {
    mean.value = sample.value;
    return;
  }
  const double n = static_cast<double>(joined);
  mean.value = mean.value * n / (n + 1.0) + sample.value / (n + 1.0);
}

void SampleTraits<CoreDouble>::storeCell(CoreDouble& cell, const CoreDouble& value, uint32_t count,
                                         bool average) noexcept {
  if (!average || count == 0) {
    cell = value;
    return;
  }
  // Averaged in floating point: an integer ratio count / (count + 1) would drop the old value.
  const double c = static_cast<double>(count);
  cell.value = value.value / (c + 1.0) + c / (c + 1.0) * cell.value;
}

template class qvData<CoreDouble>;

}  // namespace quvane
