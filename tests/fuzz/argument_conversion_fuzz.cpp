// Feeds arbitrary MATLAB arrays to the front end's argument converters, over our stand-in of the
// MEX array API (mx_stub.hpp). A converter may refuse an array only with a QVException; what it
// hands out lies inside the array's data or in a buffer of its own, and holds what it says.
//
// Input: byte 0 the class, byte 1 the complexity (bit 0) and sparsity (bit 1), bytes 2 and 3 the
// rows (at most 15) and columns, byte 4 the nonzeros of a sparse array; the rest fills the
// array's planes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "fuzz_support.hpp"
#include "mx_stub.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/matlab/argument_conversion.hpp"

namespace {

using namespace quvane;
using fuzz::refusedOnlyAsQVException;

volatile uint64_t sink;

void consume(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  sink = bits;
}

void requireInside(const void* begin, std::size_t size, std::span<const uint8_t> area) {
  const auto* first = static_cast<const uint8_t*>(begin);
  if (size != 0 && (first < area.data() || size > area.size() ||
                    first - area.data() > static_cast<std::ptrdiff_t>(area.size() - size))) {
    __builtin_trap();
  }
}

void checkVector(const MatlabVector& vector, const mxArray* array) {
  const std::size_t bytes = static_cast<std::size_t>(vector.count) * elementSize(vector.elementType);
  if (vector.buffer) {
    if (vector.data != vector.buffer->data() || bytes != vector.buffer->size()) {
      __builtin_trap();
    }
  } else {
    requireInside(vector.data, bytes, fuzz::realPlane(array));
  }
  if (bytes != 0) {
    const auto* data = static_cast<const uint8_t*>(vector.data);
    sink = data[0] + data[bytes - 1];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  const auto classId = static_cast<mxClassID>(data[0] % (mxFUNCTION_CLASS + 1));
  const fuzz::MxStubArray owner =
      fuzz::makeArray(classId, (data[1] & 1) != 0, (data[1] & 2) != 0, data[2] & 15, data[3], data[4],
                      std::span(data + 5, size - 5));
  const mxArray* array = owner.get();

  refusedOnlyAsQVException([&] {
    const std::string text = toString(array);
    if (text.size() > mxGetNumberOfElements(array)) {
      __builtin_trap();
    }
  });
  refusedOnlyAsQVException([&] { sink = toPath(array).size(); });
  refusedOnlyAsQVException([&] { consume(toDouble(array)); });
  refusedOnlyAsQVException([&] { sink = static_cast<uint64_t>(toInt(array)); });
  refusedOnlyAsQVException([&] { sink = toUint32(array); });
  refusedOnlyAsQVException([&] { sink = toHandle(array); });
  refusedOnlyAsQVException([&] { consume(toComplex(array).imag()); });
  refusedOnlyAsQVException([&] {
    const MatlabBytes bytes = toByte(array);
    requireInside(bytes.data, bytes.count, fuzz::realPlane(array));
    if (bytes.count != 0) {
      sink = bytes.data[0] + bytes.data[bytes.count - 1];
    }
  });
  refusedOnlyAsQVException([&] { checkVector(matlabToQVVector(array), array); });
  double value = 0;
  std::memcpy(&value, data + size - std::min<std::size_t>(size, 8), std::min<std::size_t>(size, 8));
  sink = static_cast<uint64_t>(truncateToInt64(value));
  return 0;
}
