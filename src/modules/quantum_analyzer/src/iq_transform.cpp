#include "quvane/module_quantum_analyzer/iq_transform.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace quvane {

std::complex<double> IqTransform::apply(std::complex<double> z) const {
  const double theta = rotationDegrees * std::numbers::pi / 180.0;
  const double a = z.real() + shiftI;
  const double b = z.imag() + shiftQ;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  return {scalingI * (a * c - b * s), scalingQ * (a * s + b * c)};
}

CoreVectorData IqTransform::applyTo(const CoreVectorData& vector) const {
  CoreVectorData out(vector);
  if (vector.elementType() != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE || !vector.getData()) return out;
  const auto& bytes = *vector.getData();
  std::vector<std::complex<double>> values(bytes.size() / sizeof(std::complex<double>));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(std::complex<double>));
  for (auto& value : values) value = apply(value);
  out.assign<std::complex<double>>(values);
  return out;
}

}  // namespace quvane
