#pragma once

// The MATLAB backend of the node layout: arrays made through the MEX array interface, written in
// place, so that a poll result is converted without a copy of its data.

#include <string>
#include <string_view>

#include "quvane/files_mat_layout/array_builder.hpp"
#include "quvane/matlab/mx_arrays.hpp"

namespace quvane::detail {

template <typename T>
mxClassID mxClassOf() noexcept {
  return static_cast<mxClassID>(mat_layout::kClassOf<T>);
}
static_assert(static_cast<int>(mat_layout::ArrayClass::Double) == mxDOUBLE_CLASS &&
              static_cast<int>(mat_layout::ArrayClass::UInt64) == mxUINT64_CLASS);

struct MxBuilder {
  using Array = MxArrayPtr;
  static constexpr mat_layout::Rules kRules = mat_layout::Rules::Poll;

  template <typename T>
  struct Numeric {
    MxArrayPtr array;
    T* data() const noexcept { return dataOf<T>(array.get()); }
    T* imag() const noexcept { return imagDataOf<T>(array.get()); }
    MxArrayPtr finish() noexcept { return std::move(array); }
  };

  // The layout writes every element: the zero-fill is left out.
  template <typename T>
  Numeric<T> numeric(size_t rows, size_t columns) {
    return {createUninitNumeric(rows, columns, mxClassOf<T>())};
  }
  template <typename T>
  Numeric<T> complexNumeric(size_t rows, size_t columns) {
    return {createNumeric(rows, columns, mxClassOf<T>(), mxCOMPLEX)};
  }
  MxArrayPtr text(std::string_view bytes) { return createString(std::string(bytes)); }
  MxArrayPtr logical(bool value) { return createLogicalScalar(value); }
  MxArrayPtr empty() { return createNumeric(0, 0, mxDOUBLE_CLASS); }
  MxArrayPtr structs(size_t rows, size_t columns, std::span<const char* const> names) {
    return createStruct(rows, columns, std::vector<const char*>(names.begin(), names.end()));
  }
  void setField(MxArrayPtr& s, size_t element, size_t field, MxArrayPtr value) {
    quvane::setField(s.get(), element, field, std::move(value));
  }
  MxArrayPtr cells(size_t rows, size_t columns) { return createCell(rows, columns); }
  void setCell(MxArrayPtr& c, size_t index, MxArrayPtr value) { quvane::setCell(c.get(), index, std::move(value)); }
};

static_assert(mat_layout::ArrayBuilder<MxBuilder>);

}  // namespace quvane::detail
