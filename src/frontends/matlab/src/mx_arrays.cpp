#include "quvane/matlab/mx_arrays.hpp"

#include <cstring>
#include <limits>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/memory_pages.hpp"
#include "quvane/matlab/host_arrays.hpp"

namespace quvane {
namespace {

[[noreturn]] void throwAllocationFailed() {
  QV_THROW(QVAPIException("Out of memory: a MATLAB array could not be created.", QV_ERROR_MALLOC));
}

MxArrayPtr checked(mxArray* array) {
  if (array == nullptr) {
    throwAllocationFailed();
  }
  return MxArrayPtr(array);
}

// The host's size type is signed on some platforms; a shape it cannot hold is refused before the
// host is asked.
mwSize toMwSize(size_t rows, size_t columns, size_t elementBytes) {
  constexpr size_t kLargest = static_cast<size_t>(std::numeric_limits<int64_t>::max());
  if (rows > kLargest || columns > kLargest || (rows != 0 && columns > kLargest / rows) ||
      (rows * columns != 0 && elementBytes > kLargest / (rows * columns))) {
    throwAllocationFailed();
  }
  return static_cast<mwSize>(rows);
}

}  // namespace

void MxArrayPtr::reset(mxArray* array) noexcept {
  if (array_ != nullptr) {
    mxDestroyArray(array_);
  }
  array_ = array;
}

MxArrayPtr createNumeric(size_t rows, size_t columns, mxClassID classId, mxComplexity complexity) {
  const mwSize m = toMwSize(rows, columns, complexity == mxCOMPLEX ? 16 : 8);
  return checked(mxCreateNumericMatrix(m, static_cast<mwSize>(columns), classId, complexity));
}

MxArrayPtr createUninitNumeric(size_t rows, size_t columns, mxClassID classId) {
  const mwSize m = toMwSize(rows, columns, 8);
  // Below this size a call into the host (some microseconds) costs more than the copy it spares.
  constexpr size_t kHostMadeFromCells = 8192;
  if (rows * columns >= kHostMadeFromCells) {
    if (mxArray* made = detail::hostMadeNumeric(rows, columns, classId)) return MxArrayPtr(made);
  }
  MxArrayPtr array = checked(mxCreateUninitNumericMatrix(m, static_cast<mwSize>(columns), classId, mxREAL));
  // Advised before the caller's first write: a long poll's columns fill hundreds of MB of fresh
  // memory, where each ordinary page would cost a fault of its own.
  detail::preferHugePages(mxGetData(array.get()), rows * columns * mxGetElementSize(array.get()));
  return array;
}

MxArrayPtr createStruct(size_t rows, size_t columns, const std::vector<const char*>& fieldNames) {
  const mwSize m = toMwSize(rows, columns, sizeof(void*) * (fieldNames.size() + 1));
  const char** names = fieldNames.empty() ? nullptr : const_cast<const char**>(fieldNames.data());
  return checked(mxCreateStructMatrix(m, static_cast<mwSize>(columns), static_cast<int>(fieldNames.size()), names));
}

MxArrayPtr createStruct(size_t rows, size_t columns, const std::vector<std::string>& fieldNames) {
  std::vector<const char*> names;
  names.reserve(fieldNames.size());
  for (const std::string& name : fieldNames) {
    names.push_back(name.c_str());
  }
  return createStruct(rows, columns, names);
}

MxArrayPtr createCell(size_t rows, size_t columns) {
  const mwSize m = toMwSize(rows, columns, sizeof(void*));
  return checked(mxCreateCellMatrix(m, static_cast<mwSize>(columns)));
}

MxArrayPtr createString(const std::string& text) {
  return checked(mxCreateString(text.c_str()));
}

MxArrayPtr createLogicalScalar(bool value) {
  return checked(mxCreateLogicalScalar(value));
}

void setField(mxArray* structArray, size_t index, size_t field, MxArrayPtr value) {
  mxSetFieldByNumber(structArray, static_cast<mwIndex>(index), static_cast<int>(field), value.release());
}

void setField(mxArray* structArray, size_t index, const char* name, MxArrayPtr value) {
  const int field = mxGetFieldNumber(structArray, name);
  if (field < 0) {
    QV_THROW(QVInternalException(std::string("A MATLAB struct has no field '") + name + "'."));
  }
  setField(structArray, index, static_cast<size_t>(field), std::move(value));
}

MxArrayPtr createStruct(const std::vector<const char*>& leading, std::span<NamedField> fields) {
  std::vector<const char*> names = leading;
  for (const NamedField& f : fields) {
    names.push_back(f.name);
  }
  MxArrayPtr result = createStruct(1, 1, names);
  for (size_t i = 0; i < fields.size(); ++i) {
    setField(result.get(), 0, leading.size() + i, std::move(fields[i].value));
  }
  return result;
}

void setCell(mxArray* cellArray, size_t index, MxArrayPtr value) {
  mxSetCell(cellArray, static_cast<mwIndex>(index), value.release());
}

}  // namespace quvane
