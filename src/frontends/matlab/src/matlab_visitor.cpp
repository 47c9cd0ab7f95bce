#include "quvane/matlab/matlab_visitor.hpp"

#include "mx_builder.hpp"
#include "quvane/files_mat_layout/node_layout.hpp"

namespace quvane {

using detail::MxBuilder;

MatlabVisitor::MatlabVisitor(QvNode& node) {
  MxBuilder builder;
  result_ = mat_layout::nodeToArray(builder, node);
}

MxArrayPtr MatlabVisitor::result() {
  if (!result_) {
    return createNumeric(0, 0, mxDOUBLE_CLASS);
  }
  return std::move(result_);
}

MxArrayPtr vectorToMatlab(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes) {
  MxBuilder builder;
  return mat_layout::vectorToArray(builder, elementType, bytes);
}

}  // namespace quvane
