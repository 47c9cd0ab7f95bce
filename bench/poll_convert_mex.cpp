// A MEX module for benchmarks only (qvPollConvertBench), so that Octave can time the conversion
// part of qvDAQ('poll') apart from the socket:
//   qvPollConvertBench('prepare', paths, samplesPerPath)  builds and keeps a poll result
//   r = qvPollConvertBench('convert')                      r is what qvDAQ('poll') returns for it
//   r = qvPollConvertBench('shell')                        the same structs and arrays, their values
//                                                          not filled in
// The result is converted by the function qvDAQ's poll command calls. 'shell' measures what any
// MEX function that returns these arrays pays without filling them: their creation and Octave's
// own copy of them at the return.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"
#include "quvane/matlab/mat_tree.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "demod_poll_result.hpp"

namespace {

using namespace quvane;

std::unique_ptr<CoreNodeTree> prepared;
// The converted result, kept across calls (Octave frees the arrays of a call when it returns
// unless they are made persistent); left to the process's end.
mxArray* layout = nullptr;

// An array of the same class, size and fields as `a`; numbers left unset.
mxArray* shellOf(const mxArray* a) {
  if (mxIsStruct(a)) {
    const int fields = mxGetNumberOfFields(a);
    std::vector<const char*> names;
    for (int f = 0; f < fields; ++f) names.push_back(mxGetFieldNameByNumber(a, f));
    mxArray* s = mxCreateStructArray(mxGetNumberOfDimensions(a), mxGetDimensions(a), fields, names.data());
    for (size_t k = 0; k < mxGetNumberOfElements(a); ++k) {
      for (int f = 0; f < fields; ++f) {
        if (const mxArray* v = mxGetFieldByNumber(a, k, f)) mxSetFieldByNumber(s, k, f, shellOf(v));
      }
    }
    return s;
  }
  if (mxIsNumeric(a) && !mxIsComplex(a)) {
    return mxCreateUninitNumericArray(mxGetNumberOfDimensions(a), mxGetDimensions(a), mxGetClassID(a), mxREAL);
  }
  return mxDuplicateArray(a);
}

size_t countArgument(const mxArray* array, const char* what) {
  const double value = mxIsNumeric(array) && mxGetNumberOfElements(array) == 1 ? mxGetScalar(array) : 0;
  if (!(value >= 1 && value <= 1e9)) {
    throw std::invalid_argument(std::string(what) + " must be a number from 1 to 1e9");
  }
  return static_cast<size_t>(value);
}

void run(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  constexpr const char* kUsage =
      "usage: qvPollConvertBench('prepare', paths, samplesPerPath), r = qvPollConvertBench('convert') or "
      "r = qvPollConvertBench('shell')";
  char command[16] = {};
  if (nrhs < 1 || !mxIsChar(prhs[0]) || mxGetString(prhs[0], command, sizeof command) != 0) {
    throw std::invalid_argument(kUsage);
  }
  if (std::string(command) == "prepare" && nrhs == 3) {
    prepared.reset();
    if (layout != nullptr) mxDestroyArray(std::exchange(layout, nullptr));
    prepared = std::make_unique<CoreNodeTree>(
        bench::demodPollResult(countArgument(prhs[1], "paths"), countArgument(prhs[2], "samplesPerPath")));
    layout = nodeMapToMatlab(*prepared).release();
    mexMakeArrayPersistent(layout);
  } else if (std::string(command) == "convert" && nrhs == 1) {
    if (!prepared) throw std::logic_error("nothing prepared");
    plhs[0] = nodeMapToMatlab(*prepared).release();
  } else if (std::string(command) == "shell" && nrhs == 1) {
    if (!layout) throw std::logic_error("nothing prepared");
    plhs[0] = shellOf(layout);
  } else {
    throw std::invalid_argument(kUsage);
  }
}

}  // namespace

void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  std::string failure;
  try {
    run(plhs, nrhs, prhs);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  mexErrMsgIdAndTxt("qvPollConvertBench:failed", "%s", failure.c_str());
}
