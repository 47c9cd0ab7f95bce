// The module's only export.

#include "mex.h"
#include "qvdaq_main.hpp"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  quvane::qvDAQMain(nlhs, plhs, nrhs, prhs);
}
