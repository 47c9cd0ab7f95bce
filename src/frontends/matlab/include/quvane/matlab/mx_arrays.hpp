#pragma once

// MATLAB arrays as the front end creates them: every creation is checked (a failed allocation is
// an exception, never a null array handed on), and an array under construction is owned until it
// is placed into its parent or handed to MATLAB, so that a failure half-way frees what was built.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mex.h"

namespace quvane {

/// Exclusive owner of one MATLAB array.
class MxArrayPtr {
 public:
  MxArrayPtr() noexcept = default;
  explicit MxArrayPtr(mxArray* array) noexcept : array_(array) {}
  ~MxArrayPtr() { reset(); }
  MxArrayPtr(MxArrayPtr&& other) noexcept : array_(other.release()) {}
  MxArrayPtr& operator=(MxArrayPtr&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  MxArrayPtr(const MxArrayPtr&) = delete;
  MxArrayPtr& operator=(const MxArrayPtr&) = delete;

  mxArray* get() const noexcept { return array_; }
  explicit operator bool() const noexcept { return array_ != nullptr; }
  /// Gives the array up, to MATLAB or to a parent array.
  mxArray* release() noexcept {
    mxArray* array = array_;
    array_ = nullptr;
    return array;
  }
  void reset(mxArray* array = nullptr) noexcept;

 private:
  mxArray* array_ = nullptr;
};

/// A real or complex R x C numeric array of the class, zero-filled.
MxArrayPtr createNumeric(size_t rows, size_t columns, mxClassID classId, mxComplexity complexity = mxREAL);
/// A real array whose cells the caller writes all, their values before that unspecified. A large
/// one comes from the host where the host keeps what it made without a copy at the return
/// (host_arrays.hpp); any other is made without the zero-fill that costs as much as filling it.
MxArrayPtr createUninitNumeric(size_t rows, size_t columns, mxClassID classId);
/// An R x C struct array with the fields in the given order.
MxArrayPtr createStruct(size_t rows, size_t columns, const std::vector<const char*>& fieldNames);
MxArrayPtr createStruct(size_t rows, size_t columns, const std::vector<std::string>& fieldNames);
MxArrayPtr createCell(size_t rows, size_t columns);
/// A char row of the text up to its first zero byte.
MxArrayPtr createString(const std::string& text);
MxArrayPtr createLogicalScalar(bool value);

/// A 1 x 1 array of the class holding `value`.
template <typename T>
MxArrayPtr createScalar(mxClassID classId, T value) {
  MxArrayPtr array = createNumeric(1, 1, classId);
  *static_cast<T*>(mxGetData(array.get())) = value;
  return array;
}

/// Places `value` into field `field` of element `index`; the struct owns it from then on.
void setField(mxArray* structArray, size_t index, size_t field, MxArrayPtr value);
/// The same by the field's name; a name the struct lacks is an internal error.
void setField(mxArray* structArray, size_t index, const char* name, MxArrayPtr value);

/// A field of a struct under construction: its name stands beside its value, so that names and
/// values cannot fall out of step.
struct NamedField {
  const char* name;
  MxArrayPtr value;
};

/// A 1 x 1 struct of `leading` names (left empty, for the caller) followed by the given fields.
MxArrayPtr createStruct(const std::vector<const char*>& leading, std::span<NamedField> fields);
/// A 1 x 1 struct of the fields in their order: structOf({{"x", ...}, {"y", ...}}).
template <size_t N>
MxArrayPtr structOf(NamedField (&&fields)[N]) {
  return createStruct({}, std::span<NamedField>(fields, N));
}

/// A field of the structs made from records of type R: its name and how a record gives its value.
template <typename R>
struct RecordField {
  const char* name;
  MxArrayPtr (*value)(const R& record);
};

/// An R x C struct array whose element k holds the fields of record k (for the records that fit;
/// further elements stay empty). Its names are `leading` followed by the fields' names;
/// `setLeading(array, k)` fills the leading fields of element k.
template <typename R, size_t N, typename SetLeading>
MxArrayPtr recordStructs(size_t rows, size_t columns, std::span<const R> records,
                         const RecordField<R> (&fields)[N], const std::vector<const char*>& leading,
                         SetLeading setLeading) {
  std::vector<const char*> names = leading;
  for (const RecordField<R>& f : fields) {
    names.push_back(f.name);
  }
  MxArrayPtr result = createStruct(rows, columns, names);
  const size_t n = std::min(records.size(), rows * columns);
  for (size_t k = 0; k < n; ++k) {
    setLeading(result.get(), k);
    for (size_t i = 0; i < N; ++i) {
      setField(result.get(), k, leading.size() + i, fields[i].value(records[k]));
    }
  }
  return result;
}

/// A 1 x 1 struct of one record's fields.
template <typename R, size_t N>
MxArrayPtr recordStruct(const R& record, const RecordField<R> (&fields)[N]) {
  return recordStructs(1, 1, std::span<const R>(&record, 1), fields, {}, [](mxArray*, size_t) {});
}
/// Places `value` into cell `index`; the cell array owns it from then on.
void setCell(mxArray* cellArray, size_t index, MxArrayPtr value);

/// The class's data as T; the array must be of a class whose elements are T.
template <typename T>
T* dataOf(mxArray* array) noexcept {
  return static_cast<T*>(mxGetData(array));
}
template <typename T>
T* imagDataOf(mxArray* array) noexcept {
  return static_cast<T*>(mxGetImagData(array));
}

}  // namespace quvane
