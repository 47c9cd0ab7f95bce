// MATLAB hands the arrays a MEX function made to its workspace without a copy: nothing to gain.

#include "quvane/matlab/host_arrays.hpp"

namespace quvane::detail {

mxArray* hostMadeNumeric(size_t, size_t, mxClassID) noexcept { return nullptr; }

}  // namespace quvane::detail
