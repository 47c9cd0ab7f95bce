#include <bit>
#include <cmath>
#include <limits>

#include "quvane/foundation/time.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "record_decoding.hpp"

namespace quvane {
namespace {

/// Rounds half away from zero; values beyond the 64-bit range saturate.
int64_t roundToInt64(double value) noexcept { return toInt64(std::round(value)); }

int64_t saturatedSum(int64_t a, int64_t b) noexcept {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

/// next - previous in single precision, also where the 64-bit difference would overflow.
float differenceAsFloat(int64_t next, int64_t previous) noexcept {
  int64_t difference;
  if (__builtin_sub_overflow(next, previous, &difference)) {
    return static_cast<float>(next) - static_cast<float>(previous);
  }
  return static_cast<float>(difference);
}

}  // namespace

void SampleTraits<CoreInteger>::decodeEvent(const QVEvent& event, std::vector<CoreInteger>& out) {
  if (event.valueType == QV_VALUE_TYPE_INTEGER) {
    detail::decodeRecords<int64_t>(event, out);
    return;
  }
  detail::decodeRecords<QVIntegerData>(event, out);
}

CoreInteger SampleTraits<CoreInteger>::interpolate(const CoreInteger& previous, const CoreInteger& next,
                                                   uint64_t gridTime, int mode) {
  const auto gap = static_cast<int64_t>(next.timestamp - previous.timestamp);
  const auto offset = static_cast<int64_t>(gridTime - previous.timestamp);
  if (mode == kGridModeLinear) {
    if (gap == 0) {
      return CoreInteger(gridTime, previous.value);
    }
    const float x = differenceAsFloat(next.value, previous.value) *
                    (static_cast<float>(offset) / static_cast<float>(gap));
    const float r = x >= 0.0f ? std::trunc(x + 0.5f) : std::trunc(x - 0.5f);
    return CoreInteger(gridTime, saturatedSum(previous.value, toInt64(static_cast<double>(r))));
  }
  return CoreInteger(gridTime, offset > (gap >> 1) ? next.value : previous.value);
}

void SampleTraits<CoreInteger>::addToMean(CoreInteger& mean, const CoreInteger& sample,
                                          uint64_t joined) noexcept {
  const double x = static_cast<double>(sample.value);
  double m = x;
  if (joined != 0) {
    const double n = static_cast<double>(joined);
    m = x * (1.0 / (n + 1.0)) + n * (1.0 / (n + 1.0)) * std::bit_cast<double>(mean.value);
  }
  mean.value = std::bit_cast<int64_t>(m);
}

CoreInteger SampleTraits<CoreInteger>::meanSample(const CoreInteger& mean, uint64_t gridTime) noexcept {
  return CoreInteger(gridTime, roundToInt64(std::bit_cast<double>(mean.value)));
}

void SampleTraits<CoreInteger>::storeCell(CoreInteger& cell, const CoreInteger& value, uint32_t count,
                                          bool average) noexcept {
  if (!average || count == 0) {
    cell = value;
    return;
  }
  const double k = static_cast<double>(count);
  cell.value = roundToInt64(static_cast<double>(value.value) * (1.0 / (k + 1.0)) +
                            k * (1.0 / (k + 1.0)) * static_cast<double>(cell.value));
}

template class qvData<CoreInteger>;

}  // namespace quvane
