// GNU Octave copies each array a MEX function made into an array of its own when the function
// returns, and keeps the ones its interpreter made: those come from builtin('zeros', ...), so
// that a user's function named zeros is not called.

#include "quvane/matlab/host_arrays.hpp"

#include "octave-config.h"
#include "quit.h"

#include <exception>
#include <new>

#include "host_interpreter.hpp"
#include "quvane/matlab/host_interrupt.hpp"

namespace quvane::detail {
namespace {

const char* classNameOf(mxClassID classId) noexcept {
  switch (classId) {
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    default: return nullptr;
  }
}

struct Arguments {
  mxArray* values[4] = {};
  ~Arguments() {
    for (mxArray* value : values) {
      if (value != nullptr) mxDestroyArray(value);
    }
  }
};

// What the host made is used only if it is what was asked for.
bool isAsked(const mxArray* array, size_t rows, size_t columns, mxClassID classId) {
  return mxGetClassID(array) == classId && !mxIsComplex(array) && mxGetNumberOfDimensions(array) == 2 &&
         mxGetM(array) == rows && mxGetN(array) == columns && (rows * columns == 0 || mxGetData(array) != nullptr);
}

mxArray* zerosOfHost(size_t rows, size_t columns, const char* className) {
  Arguments arguments;
  arguments.values[0] = mxCreateString("zeros");
  arguments.values[1] = mxCreateDoubleScalar(static_cast<double>(rows));
  arguments.values[2] = mxCreateDoubleScalar(static_cast<double>(columns));
  arguments.values[3] = mxCreateString(className);
  mxArray* made = nullptr;
  if (mxArray* failure = mexCallMATLABWithTrap(1, &made, 4, arguments.values, "builtin")) {
    mxDestroyArray(failure);
    return nullptr;
  }
  return made;
}

}  // namespace

mxArray* hostMadeNumeric(size_t rows, size_t columns, mxClassID classId) noexcept {
  const char* className = classNameOf(classId);
  if (className == nullptr || !hostInterpreterRuns()) return nullptr;
  // A stop request already noted is left to the waits that ask for it.
  if (octave_signal_caught != 0) return nullptr;
  mxArray* made = nullptr;
  try {
    made = zerosOfHost(rows, columns, className);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (...) {
    // The interpreter's answer to a stop request that came during the call.
    keepHostInterrupt(std::current_exception());
    return nullptr;
  }
  if (made != nullptr && !isAsked(made, rows, columns, classId)) {
    mxDestroyArray(made);
    return nullptr;
  }
  return made;
}

}  // namespace quvane::detail
