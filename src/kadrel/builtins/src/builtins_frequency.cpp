// Oscillator frequency built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::configFreqSweep(const Arguments&, const ScopePtr&) {
  notYetBuilt("configFreqSweep");
}

CustomFunctions::ResultPtr CustomFunctions::setSweepStep(const Arguments&, const ScopePtr&) {
  notYetBuilt("setSweepStep");
}

CustomFunctions::ResultPtr CustomFunctions::setOscFreq(const Arguments&, const ScopePtr&) {
  notYetBuilt("setOscFreq");
}

}  // namespace quvane::kadrel
