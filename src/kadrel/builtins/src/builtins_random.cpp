// Random-number built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::randomSeed(const Arguments&, const ScopePtr&) {
  notYetBuilt("randomSeed");
}

CustomFunctions::ResultPtr CustomFunctions::setPRNGSeed(const Arguments&, const ScopePtr&) {
  notYetBuilt("setPRNGSeed");
}

CustomFunctions::ResultPtr CustomFunctions::getPRNGValue(const Arguments&, const ScopePtr&) {
  notYetBuilt("getPRNGValue");
}

CustomFunctions::ResultPtr CustomFunctions::setPRNGRange(const Arguments&, const ScopePtr&) {
  notYetBuilt("setPRNGRange");
}

}  // namespace quvane::kadrel
