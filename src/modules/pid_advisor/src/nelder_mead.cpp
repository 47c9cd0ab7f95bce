#include "quvane/module_pid_advisor/nelder_mead.hpp"

#include "quvane/foundation/logging.hpp"

namespace quvane::detail {

void logNelderMeadIterationLimit() { QV_LOG(warning) << "Iteration limit achieves, result may not be optimal."; }

}  // namespace quvane::detail
