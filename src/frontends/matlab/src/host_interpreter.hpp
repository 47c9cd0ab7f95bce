#pragma once

// Whether GNU Octave's interpreter runs in this process: outside it (the converters' unit tests)
// nothing may be asked of it. Apart from the users of mex.h, whose mxArray the interpreter's
// headers declare otherwise.

namespace quvane::detail {

bool hostInterpreterRuns() noexcept;

}  // namespace quvane::detail
