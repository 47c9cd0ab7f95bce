#include "quvane/node_props/value_preprocessor.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "quvane/test/log_capture.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

TEST(DefaultValuePreprocessor, ReturnsTheInputUnchanged) {
  const DefaultValuePreprocessor& preprocessor = DefaultValuePreprocessor::instance();
  EXPECT_EQ(preprocessor.name(), "DefaultValuePreprocessor");
  const double values[3] = {1.0, 2.0, 3.0};
  const PreprocessedVector result = preprocessor.process(values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 3);
  EXPECT_EQ(result.data(), values);
  EXPECT_EQ(result.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(result.elementCount(), 3u);
  EXPECT_TRUE(result.buffer.empty());
}

TEST(DefaultValuePreprocessor, ReturnsTheInputAlsoForZeroElements) {
  const uint8_t byte = 7;
  const PreprocessedVector result =
      DefaultValuePreprocessor::instance().preprocess(&byte, QV_VECTOR_ELEMENT_TYPE_UINT8, 0);
  EXPECT_EQ(result.data(), &byte);
  EXPECT_EQ(result.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT8);
  EXPECT_EQ(result.elementCount(), 0u);
}

TEST(DefaultValuePreprocessor, ServesEveryPathThatNamesNoRegisteredPreprocessor) {
  static const test::NamedPreprocessor waveform("FenvikWaveformPreprocessor");
  const DefaultValuePreprocessor* fallback = &DefaultValuePreprocessor::instance();
  NodeProps props(std::make_shared<GenericNodePropsContext>(test::kNoFile, deviceNodePropsDocument()));
  const std::string wave = "/dev8/qachannels/0/generator/waveforms/1/wave";
  test::LogCapture capture;
  EXPECT_EQ(props.getValuePreprocessor("/dev8/demods/0/rate", "FENVIKQA4"), fallback);
  EXPECT_EQ(props.getValuePreprocessor(wave, "DORNIKLI"), fallback);
  EXPECT_FALSE(capture.contains("No value preprocessor")) << capture.text();
  // Named by the document but not registered: the vector goes out unchanged, with a trace.
  EXPECT_EQ(props.getValuePreprocessor(wave, "FENVIKQA4"), fallback);
  EXPECT_TRUE(capture.contains("No value preprocessor registered under the name FenvikWaveformPreprocessor for " +
                               wave))
      << capture.text();
  props.addValuePreprocessor(&waveform);
  EXPECT_EQ(props.getValuePreprocessor(wave, "FENVIKQA4"), &waveform);
  EXPECT_EQ(props.getValuePreprocessor(wave, "DORNIKLI"), fallback);
}

TEST(PreprocessedVector, ViewOfNullDataYieldsTheEmptyBuffer) {
  const PreprocessedVector view(nullptr, QV_VECTOR_ELEMENT_TYPE_UINT32, 0);
  EXPECT_EQ(view.sourceData, nullptr);
  EXPECT_EQ(view.data(), static_cast<const void*>(view.buffer.data()));
}

TEST(PreprocessedVector, ReservedButUnfilledResultHasNoElements) {
  PreprocessedVector converted(QV_VECTOR_ELEMENT_TYPE_UINT32);
  converted.reserve(10);
  EXPECT_EQ(converted.elementCount(), 0u);
  EXPECT_GE(converted.buffer.capacity(), 40u);
  EXPECT_TRUE(converted.buffer.empty());
  EXPECT_EQ(converted.sourceData, nullptr);
}

TEST(PreprocessedVector, ConvertedResultPointsAtItsBuffer) {
  PreprocessedVector converted(QV_VECTOR_ELEMENT_TYPE_UINT16);
  converted.reserve(2);
  converted.buffer = {1, 0, 2, 0};
  converted.count = 2;
  EXPECT_EQ(converted.data(), static_cast<const void*>(converted.buffer.data()));
  EXPECT_EQ(converted.elementCount(), 2u);
}

TEST(PreprocessedVector, ReserveRejectsAnElementTypeOutsideTheTable) {
  PreprocessedVector converted(static_cast<QVVectorElementType_enum>(9));
  EXPECT_THROW(converted.reserve(1), QVException);
}

}  // namespace
}  // namespace quvane
