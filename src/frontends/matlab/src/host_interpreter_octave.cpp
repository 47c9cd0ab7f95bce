#include "host_interpreter.hpp"

#include "octave-config.h"
#include "interpreter.h"

namespace quvane::detail {

bool hostInterpreterRuns() noexcept { return octave::interpreter::the_interpreter() != nullptr; }

}  // namespace quvane::detail
