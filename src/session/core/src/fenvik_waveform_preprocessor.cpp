#include "quvane/session/fenvik_waveform_preprocessor.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_vector_data.hpp"

namespace quvane {
namespace {

/// One plus two units in the last place: points that lie on the unit circle up to rounding pass.
constexpr double kLargestSquaredMagnitude = 1.0000000000000004;

std::complex<double> pointAt(const void* data, size_t i) {
  std::complex<double> point;
  std::memcpy(&point, static_cast<const uint8_t*>(data) + i * sizeof(point), sizeof(point));
  return point;
}

void appendPart(PreprocessedVector& result, double part) {
  // Validated parts lie within [-1, 1]: the rounded value always fits 32 bits.
  const auto value = static_cast<int32_t>(std::round(part * FenvikWaveformVectorData::kFullScale));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  result.buffer.insert(result.buffer.end(), bytes, bytes + sizeof(value));
  ++result.count;
}

}  // namespace

FenvikWaveformPreprocessor::FenvikWaveformPreprocessor() : ValuePreprocessor("FenvikWaveformPreprocessor") {}

const FenvikWaveformPreprocessor& FenvikWaveformPreprocessor::instance() {
  static const FenvikWaveformPreprocessor preprocessor;
  return preprocessor;
}

PreprocessedVector FenvikWaveformPreprocessor::preprocess(const void* data, QVVectorElementType_enum type,
                                                          size_t count) const {
  validate(data, type, count);
  if (type != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    return PreprocessedVector(data, type, count);
  }
  PreprocessedVector result(QV_VECTOR_ELEMENT_TYPE_UINT32);
  result.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    const std::complex<double> point = pointAt(data, i);
    appendPart(result, point.real());
    appendPart(result, point.imag());
  }
  return result;
}

void FenvikWaveformPreprocessor::validate(const void* data, QVVectorElementType_enum type,
                                          size_t count) const {
  if (type != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    QV_THROW(QVTypeMismatchException("The vector elements for FENVIK waveforms must be of type complex."));
  }
  for (size_t i = 0; i < count; ++i) {
    const std::complex<double> point = pointAt(data, i);
    const double squared = point.real() * point.real() + point.imag() * point.imag();
    // A NaN part has no place on the circle and no integer form: refused like a point outside it.
    if (!(squared <= kLargestSquaredMagnitude)) {
      QV_THROW(
          QVOutOfRangeException("The vector elements for FENVIK waveforms must be within the unit circle."));
    }
  }
}

}  // namespace quvane
