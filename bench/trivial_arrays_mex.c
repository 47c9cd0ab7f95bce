/* The bound of any MEX function that returns a poll's arrays (qvTrivialArraysBench): it creates
 * the nine sample columns of each path, as a poll result holds them, and returns them without
 * filling them; nothing of the project is linked. What it pays is the creation and what the host
 * does with arrays a MEX function made when it returns.
 *   r = qvTrivialArraysBench(paths, samplesPerPath)   r(p).sample.<column>, 1 x samplesPerPath */
#include <stddef.h>

#include "mex.h"

static const char* const kColumns[] = {"timestamp", "x",       "y",      "frequency", "phase",
                                       "bits",      "trigger", "auxin0", "auxin1"};
static const mxClassID kClasses[] = {mxUINT64_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                     mxUINT32_CLASS, mxUINT32_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS};
enum { kColumnCount = sizeof kColumns / sizeof kColumns[0] };

static size_t countArgument(const mxArray* array, const char* what) {
  const double value = mxIsNumeric(array) && mxGetNumberOfElements(array) == 1 ? mxGetScalar(array) : 0;
  if (!(value >= 1 && value <= 1e9)) {
    mexErrMsgIdAndTxt("qvTrivialArraysBench:argument", "%s must be a number from 1 to 1e9", what);
  }
  return (size_t)value;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs != 2) mexErrMsgIdAndTxt("qvTrivialArraysBench:usage", "usage: r = qvTrivialArraysBench(paths, samplesPerPath)");
  const size_t paths = countArgument(prhs[0], "paths");
  const size_t samples = countArgument(prhs[1], "samplesPerPath");
  const char* sampleField[] = {"sample"};
  mxArray* result = mxCreateStructMatrix(1, paths, 1, sampleField);
  for (size_t p = 0; p < paths; ++p) {
    mxArray* sample = mxCreateStructMatrix(1, 1, kColumnCount, (const char**)kColumns);
    for (int f = 0; f < kColumnCount; ++f) {
      mxSetFieldByNumber(sample, 0, f, mxCreateUninitNumericMatrix(1, samples, kClasses[f], mxREAL));
    }
    mxSetFieldByNumber(result, p, 0, sample);
  }
  plhs[0] = result;
}
