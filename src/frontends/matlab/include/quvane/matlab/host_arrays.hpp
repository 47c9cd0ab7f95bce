#pragma once

// Numeric arrays made by the host's own constructor. A host that copies every array a MEX function
// made when the function returns (GNU Octave does) keeps the arrays it made itself as they are: a
// large result then lands in memory once, not twice. Each host has its own definition.

#include <cstddef>

#include "mex.h"

namespace quvane::detail {

/// A real rows x columns array of the class, zero-filled, made by the host's interpreter; null
/// where the host has no interpreter running on this thread, has no such constructor, or failed.
/// The caller owns it and may write its data.
mxArray* hostMadeNumeric(size_t rows, size_t columns, mxClassID classId) noexcept;

}  // namespace quvane::detail
