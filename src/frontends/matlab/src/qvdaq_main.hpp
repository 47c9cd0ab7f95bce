#pragma once

#include "mex.h"
#include "quvane/matlab/mx_arrays.hpp"

namespace quvane {

/// The dispatcher behind mexFunction: runs one qvDAQ statement and reports its failure to MATLAB.
void qvDAQMain(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/// Registered with mexAtExit: ends the session (stopping and joining every thread it runs) and the
/// discovery object before the module is unloaded.
void onMatlabExit();

namespace detail {

/// One qvDAQ call: input 0 is the command name, argument i is input i.
struct MexCall {
  int nlhs;
  mxArray** plhs;
  int nrhs;
  const mxArray** prhs;

  const mxArray* argument(int i) const { return prhs[i]; }
  void setResult(MxArrayPtr value) const { plhs[0] = value.release(); }
};

/// Fails with "At least three arguments are needed." when argument 2 is missing.
void requireThreeArguments(const MexCall& call);
/// Whether argument 1 selects the module form of a command.
bool isModuleHandle(const mxArray* array);

}  // namespace detail
}  // namespace quvane
