#include "quvane/session/fenvik_waveform_preprocessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_props_context.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

const FenvikWaveformPreprocessor& preprocessor() { return FenvikWaveformPreprocessor::instance(); }

std::vector<int32_t> integersOf(const PreprocessedVector& result) {
  std::vector<int32_t> values(result.elementCount());
  std::memcpy(values.data(), result.data(), values.size() * sizeof(int32_t));
  return values;
}

using test::messageOf;

TEST(FenvikWaveformPreprocessor, TheDeviceDocumentFindsItByItsName) {
  NodeProps props(std::make_shared<GenericNodePropsContext>("no_such_dir_for_node_props/doc.xml",
                                                            deviceNodePropsDocument()));
  props.addValuePreprocessor(&preprocessor());
  const ValuePreprocessor* fallback = &DefaultValuePreprocessor::instance();
  for (const std::string path : {"/dev8/qachannels/0/generator/waveforms/3/wave",
                                 "/DEV8/QACHANNELS/1/SPECTROSCOPY/ENVELOPE/WAVE"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(props.getValuePreprocessor(path, "FENVIKQA4"), &preprocessor());
    EXPECT_EQ(props.getValuePreprocessor(path, "FENVIKQA2"), &preprocessor());
    EXPECT_EQ(props.getValuePreprocessor(path, "DORNIKLI"), fallback);
  }
  EXPECT_EQ(props.getValuePreprocessor("/dev8/awgs/0/waveform/waves/0", "FENVIKQA4"), fallback);
}

TEST(FenvikWaveformPreprocessor, ConvertsToScaledIntegerPairs) {
  const std::vector<std::complex<double>> wave{{1.0, 0.0}, {-0.5, -0.5}, {0.8, 0.6}};
  const PreprocessedVector result =
      preprocessor().process(wave.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, wave.size());
  EXPECT_EQ(result.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
  EXPECT_EQ(result.sourceData, nullptr);
  // Halves are rounded away from zero: -0.5 x 131071 = -65535.5 becomes -65536.
  EXPECT_EQ(integersOf(result), (std::vector<int32_t>{131071, 0, -65536, -65536, 104857, 78643}));
}

TEST(FenvikWaveformPreprocessor, EmptyWave) {
  const PreprocessedVector result = preprocessor().process(nullptr, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 0);
  EXPECT_EQ(result.elementCount(), 0u);
  EXPECT_EQ(result.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
}

TEST(FenvikWaveformPreprocessor, OnlyComplexElements) {
  const std::vector<double> real{0.5};
  EXPECT_EQ(messageOf([&] { preprocessor().process(real.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1); }),
            "The vector elements for FENVIK waveforms must be of type complex.");
  try {
    preprocessor().validate(real.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1);
    ADD_FAILURE();
  } catch (const QVTypeMismatchException&) {
  }
}

TEST(FenvikWaveformPreprocessor, PointsOutsideTheUnitCircleAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN part has no integer form: refused like a point outside the circle.
  for (const std::complex<double> point :
       {std::complex<double>(0.8, 0.61), std::complex<double>(1.0, 1e-7), std::complex<double>(inf, 0.0),
        std::complex<double>(std::nan(""), 0)}) {
    const std::vector<std::complex<double>> wave{{0.0, 0.0}, point};
    try {
      preprocessor().validate(wave.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, wave.size());
      ADD_FAILURE() << point;
    } catch (const QVOutOfRangeException& e) {
      EXPECT_STREQ(e.what(), "The vector elements for FENVIK waveforms must be within the unit circle.");
    }
  }
  // On the circle up to rounding passes.
  const std::vector<std::complex<double>> onCircle{{0.8, 0.6}, {0.0, -1.0}, {std::sqrt(0.5), std::sqrt(0.5)}};
  EXPECT_NO_THROW(
      preprocessor().validate(onCircle.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, onCircle.size()));
}

}  // namespace
}  // namespace quvane
