#include "quvane/module_pid_advisor/nelder_mead.hpp"

#include "quvane/foundation/logging.hpp"

namespace quvane::detail {

void logNelderMeadIterationLimit() { QV_LOG(warning) << "Iteration limit achieves, result may not be optimal."; }

void logNelderMeadFlatCost() {
  QV_LOG(warning) << "The cost is the same at every point of the search: the gains found do not change the result.";
}

}  // namespace quvane::detail
