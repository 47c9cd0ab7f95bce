#include "quvane/nodes/qv_data_scalar.hpp"
#include "record_decoding.hpp"

namespace quvane {

void SampleTraits<CoreAuxInSample>::decodeEvent(const QVEvent& event, std::vector<CoreAuxInSample>& out) {
  detail::decodeRecords<QVAuxInSample>(event, out);
}

CoreAuxInSample SampleTraits<CoreAuxInSample>::interpolate(const CoreAuxInSample& previous,
                                                           const CoreAuxInSample& next, uint64_t gridTime,
                                                           int mode) noexcept {
  const auto gap = static_cast<int64_t>(next.timestamp - previous.timestamp);
  const auto offset = static_cast<int64_t>(gridTime - previous.timestamp);
  CoreAuxInSample cell = previous;
  if (mode == kGridModeLinear) {
    if (gap != 0) {
      const double fraction = static_cast<double>(offset) / static_cast<double>(gap);
      cell.ch0 += (next.ch0 - cell.ch0) * fraction;
      cell.ch1 += (next.ch1 - cell.ch1) * fraction;
    }
  } else if (offset > (gap >> 1)) {
    cell = next;
  }
  cell.timestamp = gridTime;
  return cell;
}

void SampleTraits<CoreAuxInSample>::addToMean(CoreAuxInSample& mean, const CoreAuxInSample& sample,
                                              uint64_t joined) noexcept {
  if (joined == 0) {
    mean = sample;
    return;
  }
  const double n = static_cast<double>(joined);
  mean.ch0 = detail::joinedMean(mean.ch0, sample.ch0, n);
  mean.ch1 = detail::joinedMean(mean.ch1, sample.ch1, n);
}

void SampleTraits<CoreAuxInSample>::storeCell(CoreAuxInSample& cell, const CoreAuxInSample& value,
                                              uint32_t count, bool average) noexcept {
  if (!average || count == 0) {
    cell = value;
    return;
  }
  const double k = static_cast<double>(count);
  cell.ch0 = detail::joinedMean(cell.ch0, value.ch0, k);
  cell.ch1 = detail::joinedMean(cell.ch1, value.ch1, k);
}

template class qvData<CoreAuxInSample>;

}  // namespace quvane
