#pragma once

// Reading MATLAB arrays back in tests. The host's array functions work without an interpreter.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mex.h"
#include "quvane/matlab/mx_arrays.hpp"

namespace quvane::test {

inline std::string classOf(const mxArray* array) {
  return array == nullptr ? std::string("<null>") : std::string(mxGetClassName(array));
}

inline std::vector<size_t> sizeOf(const mxArray* array) {
  return {static_cast<size_t>(mxGetM(array)), static_cast<size_t>(mxGetN(array))};
}

inline std::vector<std::string> fieldsOf(const mxArray* array) {
  std::vector<std::string> names;
  for (int i = 0; i < mxGetNumberOfFields(array); ++i) {
    names.emplace_back(mxGetFieldNameByNumber(array, i));
  }
  return names;
}

inline const mxArray* field(const mxArray* array, const char* name, size_t index = 0) {
  return mxGetField(array, static_cast<mwIndex>(index), name);
}

inline const mxArray* cell(const mxArray* array, size_t index) {
  return mxGetCell(array, static_cast<mwIndex>(index));
}

template <typename T>
std::vector<T> valuesOf(const mxArray* array) {
  const size_t n = mxGetNumberOfElements(array);
  std::vector<T> values(n);
  if (n != 0) {
    std::memcpy(values.data(), mxGetData(array), n * sizeof(T));
  }
  return values;
}

template <typename T>
T scalarOf(const mxArray* array) {
  return valuesOf<T>(array).at(0);
}

inline std::string textOf(const mxArray* array) {
  char* text = mxArrayToString(array);
  std::string result = text != nullptr ? text : "<not a text>";
  mxFree(text);
  return result;
}

}  // namespace quvane::test
