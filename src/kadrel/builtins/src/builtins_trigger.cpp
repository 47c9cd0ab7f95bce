// Trigger-state and sample built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::waitDemodSample(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitDemodSample");
}

CustomFunctions::ResultPtr CustomFunctions::waitPlayQueueEmpty(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitPlayQueueEmpty");
}

CustomFunctions::ResultPtr CustomFunctions::setTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("setTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::getTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("getTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::getAnaTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("getAnaTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::getDigTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("getDigTrigger");
}

}  // namespace quvane::kadrel
