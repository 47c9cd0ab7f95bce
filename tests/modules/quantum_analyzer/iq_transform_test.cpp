// The I/Q correction against its closed form: (z + s) turned by the angle, then I and Q scaled.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "quvane/module_quantum_analyzer/iq_transform.hpp"

#include "iq_closed_form.hpp"

namespace quvane::test {
namespace {

using C = std::complex<double>;

TEST(IqTransform, FollowsTheClosedForm) {
  struct Case {
    C z;
    double si, sq, degrees, ki, kq;
    C expected;
  };
  const Case cases[] = {
      {{1.0, 0.0}, 0, 0, 0, 1, 1, {1.0, 0.0}},
      {{1.0, 0.0}, 0, 0, 90, 1, 1, {0.0, 1.0}},
      {{0.0, 0.0}, 1, 0, 0, 1, 1, {1.0, 0.0}},
      {{0.0, 1.0}, 0, 0, 180, 1, 1, {0.0, -1.0}},
      {{2.0, -1.0}, 0.5, 0.25, 0, 3, -2, {7.5, 1.5}},
      {{1.0, 1.0}, 0, 0, 45, 1, 1, {0.0, std::sqrt(2.0)}},
      {{-2.0, 0.5}, 1, -1, 30, 2, 0.5, iqClosedForm({-2.0, 0.5}, 1, -1, 30, 2, 0.5)},
      {{3.0, 4.0}, 0, 0, -450, 1, 1, {4.0, -3.0}},
  };
  for (const Case& c : cases) {
    const IqTransform t{c.si, c.sq, c.degrees, c.ki, c.kq};
    const C got = t.apply(c.z);
    EXPECT_NEAR(got.real(), c.expected.real(), 1e-12) << c.z << " " << c.degrees;
    EXPECT_NEAR(got.imag(), c.expected.imag(), 1e-12) << c.z << " " << c.degrees;
    const C reference = iqClosedForm(c.z, c.si, c.sq, c.degrees, c.ki, c.kq);
    EXPECT_NEAR(got.real(), reference.real(), 1e-12);
    EXPECT_NEAR(got.imag(), reference.imag(), 1e-12);
  }
}

TEST(IqTransform, TransformsComplexVectorsAndPassesOthers) {
  const IqTransform t{1.0, 0.0, 90.0, 2.0, 3.0};
  CoreVectorData complexVector;
  const std::vector<C> values{{0.0, 0.0}, {1.0, 2.0}};
  complexVector.assign<C>(values);
  complexVector.setTimestamp(77);
  const CoreVectorData out = t.applyTo(complexVector);
  EXPECT_EQ(out.timestamp(), 77u);
  ASSERT_EQ(out.elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  ASSERT_EQ(out.getData()->size(), 2 * sizeof(C));
  C got[2];
  std::memcpy(got, out.getData()->data(), sizeof got);
  for (int i = 0; i < 2; ++i) {
    const C expected = iqClosedForm(values[i], 1.0, 0.0, 90.0, 2.0, 3.0);
    EXPECT_NEAR(got[i].real(), expected.real(), 1e-12) << i;
    EXPECT_NEAR(got[i].imag(), expected.imag(), 1e-12) << i;
  }
  // The source keeps its values: the result has bytes of its own.
  C source[2];
  std::memcpy(source, complexVector.getData()->data(), sizeof source);
  EXPECT_EQ(source[1], values[1]);

  CoreVectorData doubles;
  doubles.assign<double>(std::vector<double>{0.25, -0.75});
  const CoreVectorData passed = t.applyTo(doubles);
  EXPECT_EQ(passed.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(passed.getData(), doubles.getData());
}

}  // namespace
}  // namespace quvane::test
