#include "mx_stub.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The stub's array. Octave's mex.h makes mxArray a name of void for MEX code, so that every array
// pointer is one of these.
struct StubArray {
  mxClassID classId = mxUNKNOWN_CLASS;
  bool complex = false;
  bool sparse = false;
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::size_t stored = 0;  // elements per plane
  void* real = nullptr;
  void* imag = nullptr;
};

const StubArray* stub(const mxArray* array) noexcept { return static_cast<const StubArray*>(array); }

}  // namespace

namespace quvane::fuzz {
namespace {

void* plane(std::size_t size, std::span<const uint8_t> bytes) {
  if (size == 0) {
    return nullptr;  // as MATLAB: an empty array has no data
  }
  auto* data = static_cast<uint8_t*>(std::malloc(size));
  if (bytes.empty()) {
    std::memset(data, 0, size);
    return data;
  }
  for (std::size_t filled = 0; filled < size; filled += bytes.size()) {
    std::memcpy(data + filled, bytes.data(), std::min(bytes.size(), size - filled));
  }
  return data;
}

}  // namespace

void MxArrayDeleter::operator()(mxArray* array) const noexcept {
  auto* owned = static_cast<StubArray*>(array);
  std::free(owned->real);
  std::free(owned->imag);
  delete owned;
}

std::size_t elementBytes(mxClassID classId) noexcept {
  switch (classId) {
    case mxLOGICAL_CLASS:
    case mxCHAR_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
      return 1;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
      return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    default:
      return 0;
  }
}

MxStubArray makeArray(mxClassID classId, bool complex, bool sparse, std::size_t rows, std::size_t columns,
                      std::size_t nonzeros, std::span<const uint8_t> bytes) {
  auto* array = new StubArray;
  MxStubArray owner(array);
  array->classId = classId;
  array->rows = rows;
  array->columns = columns;
  // Octave keeps sparse arrays of doubles and logicals only, and complex ones of numbers only.
  array->sparse = sparse && (classId == mxDOUBLE_CLASS || classId == mxLOGICAL_CLASS);
  array->complex = complex && mxIsNumeric(array);
  array->stored = array->sparse ? nonzeros : rows * columns;
  const std::size_t size = array->stored * elementBytes(classId);
  array->real = plane(size, bytes);
  if (array->complex) {
    array->imag = plane(size, bytes.empty() ? bytes : bytes.subspan(bytes.size() / 2));
  }
  return owner;
}

std::span<const uint8_t> realPlane(const mxArray* array) noexcept {
  return {static_cast<const uint8_t*>(stub(array)->real),
          stub(array)->stored * elementBytes(stub(array)->classId)};
}

}  // namespace quvane::fuzz

extern "C" {

size_t mxGetM(const mxArray* array) { return stub(array)->rows; }

size_t mxGetN(const mxArray* array) { return stub(array)->columns; }

size_t mxGetNumberOfElements(const mxArray* array) { return stub(array)->rows * stub(array)->columns; }

// The stub's arrays are matrices, as every array the front end reads as text.
mwSize mxGetNumberOfDimensions(const mxArray*) { return 2; }

bool mxIsEmpty(const mxArray* array) { return mxGetNumberOfElements(array) == 0; }

mxClassID mxGetClassID(const mxArray* array) { return stub(array)->classId; }

bool mxIsNumeric(const mxArray* array) {
  return stub(array)->classId >= mxDOUBLE_CLASS && stub(array)->classId <= mxUINT64_CLASS;
}

bool mxIsComplex(const mxArray* array) { return stub(array)->complex; }

bool mxIsSparse(const mxArray* array) { return stub(array)->sparse; }

bool mxIsChar(const mxArray* array) { return stub(array)->classId == mxCHAR_CLASS; }

void* mxGetData(const mxArray* array) { return stub(array)->real; }

void* mxGetImagData(const mxArray* array) { return stub(array)->imag; }

double* mxGetPi(const mxArray* array) { return static_cast<double*>(stub(array)->imag); }

char* mxArrayToString(const mxArray* array) {
  if (stub(array)->classId != mxCHAR_CLASS) {
    return nullptr;
  }
  const std::size_t count = stub(array)->rows * stub(array)->columns;
  auto* text = static_cast<char*>(std::malloc(count + 1));
  if (count != 0) {
    std::memcpy(text, stub(array)->real, count);
  }
  text[count] = '\0';
  return text;
}

void mxFree(void* pointer) { std::free(pointer); }

}  // extern "C"
