// Quantum-analyser and table-entry built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::waitQAResultTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("waitQAResultTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::getQAResult(const Arguments&, const ScopePtr&) {
  notYetBuilt("getQAResult");
}

CustomFunctions::ResultPtr CustomFunctions::startQAResult(const Arguments&, const ScopePtr&) {
  notYetBuilt("startQAResult");
}

CustomFunctions::ResultPtr CustomFunctions::startQAMonitor(const Arguments&, const ScopePtr&) {
  notYetBuilt("startQAMonitor");
}

CustomFunctions::ResultPtr CustomFunctions::executeTableEntry(const Arguments&, const ScopePtr&) {
  notYetBuilt("executeTableEntry");
}

CustomFunctions::ResultPtr CustomFunctions::startQA(const Arguments&, const ScopePtr&) {
  notYetBuilt("startQA");
}

CustomFunctions::ResultPtr CustomFunctions::resetRTLoggerTimestamp(const Arguments&, const ScopePtr&) {
  notYetBuilt("resetRTLoggerTimestamp");
}

}  // namespace quvane::kadrel
