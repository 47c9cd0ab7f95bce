// A MEX module for benchmarks only (qvPollConvertBench), so that Octave can time the conversion
// part of qvDAQ('poll') apart from the socket:
//   qvPollConvertBench('prepare', paths, samplesPerPath)  builds and keeps a poll result
//   r = qvPollConvertBench('convert')                      r is what qvDAQ('poll') returns for it
// The result is converted by the function qvDAQ's poll command calls.
#include <memory>
#include <stdexcept>
#include <string>

#include "mex.h"
#include "quvane/matlab/mat_tree.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "demod_poll_result.hpp"

namespace {

using namespace quvane;

std::unique_ptr<CoreNodeTree> prepared;

size_t countArgument(const mxArray* array, const char* what) {
  const double value = mxIsNumeric(array) && mxGetNumberOfElements(array) == 1 ? mxGetScalar(array) : 0;
  if (!(value >= 1 && value <= 1e9)) {
    throw std::invalid_argument(std::string(what) + " must be a number from 1 to 1e9");
  }
  return static_cast<size_t>(value);
}

void run(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  constexpr const char* kUsage =
      "usage: qvPollConvertBench('prepare', paths, samplesPerPath) or r = qvPollConvertBench('convert')";
  char command[16] = {};
  if (nrhs < 1 || !mxIsChar(prhs[0]) || mxGetString(prhs[0], command, sizeof command) != 0) {
    throw std::invalid_argument(kUsage);
  }
  if (std::string(command) == "prepare" && nrhs == 3) {
    prepared.reset();
    prepared = std::make_unique<CoreNodeTree>(
        bench::demodPollResult(countArgument(prhs[1], "paths"), countArgument(prhs[2], "samplesPerPath")));
  } else if (std::string(command) == "convert" && nrhs == 1) {
    if (!prepared) throw std::logic_error("nothing prepared");
    plhs[0] = nodeMapToMatlab(*prepared).release();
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
