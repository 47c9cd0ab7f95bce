// A MEX module for benchmarks only (qvPollConvertBench), so that Octave can time the conversion
// part of qvDAQ('poll') apart from the socket:
//   qvPollConvertBench('prepare', paths, samplesPerPath)  builds and keeps a poll result
//   r = qvPollConvertBench('convert')                      r is what qvDAQ('poll') returns for it
// The result is built with the node container and the calls the poll uses for received
// demodulator samples, one device per four paths as a poll of many demodulators gives it, and
// converted by the function qvDAQ's poll command calls.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"
#include "quvane/matlab/mat_tree.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"

namespace {

using namespace quvane;

std::unique_ptr<CoreNodeTree> prepared;

std::vector<CoreDemodSample> demodSamples(size_t count) {
  std::vector<CoreDemodSample> samples(count);
  for (size_t k = 0; k < count; ++k) {
    CoreDemodSample& s = samples[k];
    s.timestamp = 1'000'000 + 32 * k;
    s.x = 1e-3 * static_cast<double>(k);
    s.y = -1e-3 * static_cast<double>(k);
    s.frequency = 1e5;
    s.phase = 0.5;
    s.bits = static_cast<uint32_t>(k);
    s.trigger = 0;
    s.auxin0 = 0.25;
    s.auxin1 = 0.5;
  }
  return samples;
}

std::unique_ptr<CoreNodeTree> pollResult(size_t paths, size_t samplesPerPath) {
  auto tree = std::make_unique<CoreNodeTree>();
  const std::vector<CoreDemodSample> samples = demodSamples(samplesPerPath);
  for (size_t p = 0; p < paths; ++p) {
    const std::string path = "/dev" + std::to_string(2000 + p / 4) + "/demods/" + std::to_string(p % 4) + "/sample";
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    node->resize(1);
    node->setName(path);
    node->appendSamples(samples);
    node->setLastContinuousTime(ContinuousTime{});
    tree->emplace(path, std::move(node));
  }
  return tree;
}

size_t countArgument(const mxArray* array, const char* what) {
  if (!mxIsNumeric(array) || mxGetNumberOfElements(array) != 1 || mxGetScalar(array) < 1) {
    throw std::invalid_argument(std::string(what) + " must be a positive number");
  }
  return static_cast<size_t>(mxGetScalar(array));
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
    prepared = pollResult(countArgument(prhs[1], "paths"), countArgument(prhs[2], "samplesPerPath"));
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
