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
  mean.value = detail::joinedMean(mean.value, sample.value, n);
}

void SampleTraits<CoreComplex>::storeCell(CoreComplex& cell, const CoreComplex& value, uint32_t count,
                                          bool average) noexcept {
  if (!average || count == 0) {
    cell = value;
    return;
  }
  const double k = static_cast<double>(count);
  cell.value = detail::joinedMean(cell.value, value.value, k);
}

template class qvData<CoreComplex>;

}  // namespace quvane
