#include "quvane/nodes/qv_data_scalar.hpp"
#include "record_decoding.hpp"

namespace quvane {

void SampleTraits<CoreComplex>::decodeEvent(const QVEvent& event, std::vector<CoreComplex>& out) {
  detail::decodeRecords<QVComplexData>(event, out);
}

void SampleTraits<CoreComplex>::addToMean(CoreComplex& mean, const CoreComplex& sample,
                                          uint64_t joined) noexcept {
  if (joined == 0) {
    mean.value = sample.value;
    return;
  }
  const double n = static_cast<double>(joined);
  mean.value = sample.value * (1.0 / (n + 1.0)) + n * (1.0 / (n + 1.0)) * mean.value;
}

void SampleTraits<CoreComplex>::storeCell(CoreComplex& cell, const CoreComplex& value, uint32_t count,
                                          bool average) noexcept {
  if (!average || count == 0) {
    cell = value;
    return;
  }
  const double k = static_cast<double>(count);
  cell.value = value.value * (1.0 / (k + 1.0)) + k * (1.0 / (k + 1.0)) * cell.value;
}

template class qvData<CoreComplex>;

}  // namespace quvane
