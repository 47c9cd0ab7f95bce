// Wait built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::wait(const Arguments&, const ScopePtr&) {
  notYetBuilt("wait");
}

CustomFunctions::ResultPtr CustomFunctions::waitWave(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitWave");
}

CustomFunctions::ResultPtr CustomFunctions::waitTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::waitAnaTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitAnaTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::waitDigTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitDigTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::waitDIOTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitDIOTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::waitQSyncTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitQSyncTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::waitCntTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitCntTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::waitDemodOscPhase(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitDemodOscPhase");
}

CustomFunctions::ResultPtr CustomFunctions::waitSineOscPhase(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitSineOscPhase");
}

}  // namespace quvane::kadrel
