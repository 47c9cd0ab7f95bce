// Oscillator phase built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::resetOscPhase(const Arguments&, const ScopePtr&) {
  notYetBuilt("resetOscPhase");
}

CustomFunctions::ResultPtr CustomFunctions::setSinePhase(const Arguments&, const ScopePtr&) {
  notYetBuilt("setSinePhase");
}

CustomFunctions::ResultPtr CustomFunctions::incrementSinePhase(const Arguments&, const ScopePtr&) {
  notYetBuilt("incrementSinePhase");
}

}  // namespace quvane::kadrel
