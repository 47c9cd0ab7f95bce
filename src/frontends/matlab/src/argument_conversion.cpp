#include "quvane/matlab/argument_conversion.hpp"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/matlab/mex_failure.hpp"

namespace quvane {
namespace {

// The argument is kept with the failure: the dispatcher names it.
[[noreturn]] void refuse(const mxArray* array, const char* message) {
  QV_THROW(detail::FrontEndError(detail::kBadArgument, message, array));
}

bool isScalarShaped(const mxArray* array) {
  return mxGetM(array) == 1 && mxGetN(array) == 1;
}

// numeric, then complexity, then sparsity, then rows, then columns
bool isRealDenseNumericScalar(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array) && isScalarShaped(array);
}

template <typename T>
T storedValue(const mxArray* array) {
  T value;
  std::memcpy(&value, mxGetData(array), sizeof value);
  return value;
}

}  // namespace

int64_t truncateToInt64(double value) noexcept {
  // A cast of NaN or of a value beyond the 64-bit range is undefined; such input saturates.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= kTwoTo63) {
    return std::numeric_limits<int64_t>::max();
  }
  if (value < -kTwoTo63) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(value);
}

std::string toString(const mxArray* array) {
  // The host reads a char matrix column by column: ['ab'; 'cd'] would become 'acbd'.
  if (mxIsChar(array) && !mxIsEmpty(array) && (mxGetNumberOfDimensions(array) != 2 || mxGetM(array) != 1)) {
    refuse(array, "Text must be one row of characters, not a char matrix.");
  }
  char* text = mxArrayToString(array);
  if (text == nullptr) {
    refuse(array, "Failed to get string. Out of memory or not a string argument.");
  }
  std::string result(text);
  mxFree(text);
  return result;
}

std::string toPath(const mxArray* array) {
  if (!mxIsChar(array) || mxGetM(array) != 1) {
    refuse(array, "Path must be a string.");
  }
  return toString(array);
}

double toDouble(const mxArray* array) {
  if (!isRealDenseNumericScalar(array)) {
    refuse(array, "Parameter is not a scalar value.");
  }
  switch (mxGetClassID(array)) {
    case mxDOUBLE_CLASS:
      return storedValue<double>(array);
    case mxINT64_CLASS:
      return static_cast<double>(storedValue<int64_t>(array));
    default:
      refuse(array, "No implicit conversion to double available.");
  }
}

int64_t toInt(const mxArray* array) {
  if (!isRealDenseNumericScalar(array)) {
    refuse(array, "Parameter is not a scalar value.");
  }
  switch (mxGetClassID(array)) {
    case mxINT64_CLASS:
      return storedValue<int64_t>(array);
    case mxDOUBLE_CLASS:
      return truncateToInt64(storedValue<double>(array));
    default:
      refuse(array, "No implicit conversion to integer of type 'int64' available.");
  }
}

uint32_t toUint32(const mxArray* array) {
  if (isRealDenseNumericScalar(array)) {
    switch (mxGetClassID(array)) {
      case mxDOUBLE_CLASS:
        return static_cast<uint32_t>(static_cast<uint64_t>(truncateToInt64(storedValue<double>(array))));
      case mxUINT32_CLASS:
        return storedValue<uint32_t>(array);
      case mxINT64_CLASS:
        return static_cast<uint32_t>(static_cast<uint64_t>(storedValue<int64_t>(array)));
      default:
        break;
    }
  }
  refuse(array, "No implicit conversion to integer of type 'uint32' available.");
}

namespace {

// A number as MATLAB shows it in a message.
std::string shownNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  std::ostringstream text;
  text << std::setprecision(15) << value;
  return text.str();
}

}  // namespace

uint32_t toTimeoutMs(const mxArray* array, const std::string& what) {
  double value = 0;
  if (isRealDenseNumericScalar(array) && mxGetClassID(array) == mxUINT32_CLASS) {
    return storedValue<uint32_t>(array);
  }
  if (isRealDenseNumericScalar(array) && mxGetClassID(array) == mxDOUBLE_CLASS) {
    value = storedValue<double>(array);
  } else if (isRealDenseNumericScalar(array) && mxGetClassID(array) == mxINT64_CLASS) {
    value = static_cast<double>(storedValue<int64_t>(array));
  } else {
    refuse(array, "No implicit conversion to integer of type 'uint32' available.");
  }
  // Every wait can be interrupted: a negative or unending time-out is a slip, not a wish to wait
  // for weeks.
  constexpr double kLongest = std::numeric_limits<uint32_t>::max();
  if (std::isnan(value) || value < 0) {
    QV_THROW(QVAPIException("The " + what + " time-out must be 0 ms or more; " + shownNumber(value) + " was given.",
                            QV_ERROR_INVALID_ARGUMENT));
  }
  if (value > kLongest) {
    QV_THROW(QVAPIException("The " + what + " time-out must be at most " + shownNumber(kLongest) + " ms; " +
                                shownNumber(value) + " was given.",
                            QV_ERROR_INVALID_ARGUMENT));
  }
  return static_cast<uint32_t>(value);
}

uint16_t toPort(const mxArray* array) {
  const double value = toDouble(array);
  // Wrapped or rounded, a port the user did not type could reach another server of the network.
  if (!(value >= 1 && value <= 65535) || value != std::trunc(value)) {
    QV_THROW(detail::FrontEndError(detail::kBadArgument,
                                   "A port is a whole number from 1 to 65535; " + shownNumber(value) + " is none.",
                                   array));
  }
  return static_cast<uint16_t>(value);
}

uint64_t toHandle(const mxArray* array) {
  if (!isRealDenseNumericScalar(array) || mxGetClassID(array) != mxUINT64_CLASS) {
    refuse(array, "Parameter is not a handle (uint64).");
  }
  return storedValue<uint64_t>(array);
}

std::complex<double> toComplex(const mxArray* array) {
  if (!mxIsNumeric(array) || mxIsSparse(array) || !isScalarShaped(array)) {
    refuse(array, "Parameter is not a scalar value.");
  }
  switch (mxGetClassID(array)) {
    case mxINT64_CLASS:
      return {static_cast<double>(storedValue<int64_t>(array)), 0.0};
    case mxDOUBLE_CLASS: {
      const double real = storedValue<double>(array);
      const double* imag = mxIsComplex(array) ? mxGetPi(array) : nullptr;
      return {real, imag != nullptr ? *imag : 0.0};
    }
    default:
      refuse(array, "No implicit conversion to double available.");
  }
}

MatlabBytes toByte(const mxArray* array) {
  if (!mxIsNumeric(array) || mxIsComplex(array) || mxIsSparse(array) || mxGetM(array) != 1 ||
      mxGetClassID(array) != mxUINT8_CLASS) {
    refuse(array, "Parameter is not a byte array of type 'uint8'.");
  }
  return MatlabBytes{static_cast<const uint8_t*>(mxGetData(array)), static_cast<size_t>(mxGetN(array))};
}

namespace {

// MATLAB keeps the real and the imaginary parts in separate planes; vectors interleave them.
template <typename T>
MatlabVector interleaved(const mxArray* array, QVVectorElementType_enum elementType) {
  const size_t count = mxGetNumberOfElements(array);
  auto buffer = std::make_shared<std::vector<uint8_t>>(count * 2 * sizeof(T));
  const auto* real = static_cast<const T*>(mxGetData(array));
  const auto* imag = static_cast<const T*>(mxGetImagData(array));
  auto* out = reinterpret_cast<T*>(buffer->data());
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = real[i];
    out[2 * i + 1] = imag != nullptr ? imag[i] : T{};
  }
  MatlabVector vector;
  vector.data = buffer->data();
  vector.elementType = elementType;
  vector.count = count;
  vector.buffer = std::move(buffer);
  return vector;
}

}  // namespace

MatlabVector matlabToQVVector(const mxArray* array) {
  if (mxIsSparse(array)) {
    refuse(array, "Unsupported data type for vector set command.");
  }
  const mxClassID classId = mxGetClassID(array);
  if (mxIsComplex(array)) {
    switch (classId) {
      case mxDOUBLE_CLASS:
        return interleaved<double>(array, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
      case mxSINGLE_CLASS:
        return interleaved<float>(array, QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT);
      default:
        refuse(array, "Parameter is not a real complex array.");
    }
  }
  MatlabVector vector;
  switch (classId) {
    case mxCHAR_CLASS: {
      const std::string text = toString(array);
      vector.buffer = std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
      vector.data = vector.buffer->data();
      vector.elementType = QV_VECTOR_ELEMENT_TYPE_ASCIIZ;
      vector.count = text.size();
      return vector;
    }
    case mxDOUBLE_CLASS:
      vector.elementType = QV_VECTOR_ELEMENT_TYPE_DOUBLE;
      break;
    case mxSINGLE_CLASS:
      vector.elementType = QV_VECTOR_ELEMENT_TYPE_FLOAT;
      break;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
      vector.elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
      break;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
      vector.elementType = QV_VECTOR_ELEMENT_TYPE_UINT16;
      break;
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      vector.elementType = QV_VECTOR_ELEMENT_TYPE_UINT32;
      break;
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      vector.elementType = QV_VECTOR_ELEMENT_TYPE_UINT64;
      break;
    default:
      refuse(array, "Parameter is not a numeric (int or real) array or string.");
  }
  vector.data = mxGetData(array);
  vector.count = mxGetNumberOfElements(array);
  return vector;
}

}  // namespace quvane
