// A MEX module for the MAT export test only (qvMatFixture): `t = qvMatFixture()` returns the
// fixture tree of mat_fixture_tree.hpp as the front end's poll command converts a result, so that
// Octave can compare it with the same tree saved as a MAT file; `qvMatFixture('rules')` returns
// the tree of the layout rules' cases.
#include <string>

#include "quvane/test/mat_layout_tree.hpp"
#include "mex.h"
#include "quvane/matlab/mat_tree.hpp"

void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  std::string failure;
  try {
    const bool rules = nrhs > 0 && mxIsChar(prhs[0]);
    plhs[0] = quvane::nodeMapToMatlab(rules ? quvane::test::matRulesTree() : quvane::test::matFixtureTree()).release();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  mexErrMsgIdAndTxt("qvMatFixture:failed", "%s", failure.c_str());
}
