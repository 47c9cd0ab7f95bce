#pragma once

// MatlabVisitor: one node of a result turned into one MATLAB array, by the node's container type.

#include <cstddef>
#include <cstdint>
#include <span>

#include "quvane/foundation/vector_element_type.h"
#include "quvane/matlab/mx_arrays.hpp"

namespace quvane {

class QvNode;

/// The conversion runs the shared node layout (quvane/files_mat_layout/node_layout.hpp) with the
/// MATLAB backend, so that a saved MAT file shows the same structs.
class MatlabVisitor final {
 public:
  /// Converts the node; the conversion is complete when the constructor returns.
  explicit MatlabVisitor(QvNode& node);

  /// The array built, owned by the caller from then on; a 0 x 0 double for a container type
  /// without a MATLAB form.
  MxArrayPtr result();

 private:
  MxArrayPtr result_;
};

/// The array of a vector record's elements: 1 x n of the element type's class (whole elements
/// only), a char row for text (ending at the first zero byte). Any other element type throws
/// QVTypeMismatchException "Unknown vector element type <code>".
MxArrayPtr vectorToMatlab(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes);

}  // namespace quvane
