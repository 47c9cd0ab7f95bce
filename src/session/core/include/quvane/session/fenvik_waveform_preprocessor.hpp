#pragma once

// The preprocessor of Fenvik sequencer waveforms.

#include <cstddef>

#include "quvane/foundation/vector_element_type.h"
#include "quvane/node_props/value_preprocessor.hpp"

namespace quvane {

/// Checks a waveform for the Fenvik sequencer and converts it into the instrument's form: complex
/// points within the unit circle become pairs of signed 32-bit integers, 131071 per 1.0. Node rules
/// refer to it as "FenvikWaveformPreprocessor".
class FenvikWaveformPreprocessor final : public ValuePreprocessor {
 public:
  static const FenvikWaveformPreprocessor& instance();

  /// Validates, then converts complex doubles into 2 x count integers (element type 2), each part
  /// rounded to the nearest integer, halves away from zero.
  PreprocessedVector preprocess(const void* data, QVVectorElementType_enum type, size_t count) const override;
  /// Raises QVTypeMismatchException for elements that are not complex doubles and
  /// QVOutOfRangeException for the first element outside the unit circle (NaN included).
  void validate(const void* data, QVVectorElementType_enum type, size_t count) const;

 private:
  FenvikWaveformPreprocessor();
  ~FenvikWaveformPreprocessor() = default;
};

}  // namespace quvane
