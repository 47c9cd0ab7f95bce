// DIO, QSync, feedback and sequence-ID built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::setDIO(const Arguments&, const ScopePtr&) {
  notYetBuilt("setDIO");
}

CustomFunctions::ResultPtr CustomFunctions::getDIO(const Arguments&, const ScopePtr&) {
  notYetBuilt("getDIO");
}

CustomFunctions::ResultPtr CustomFunctions::getDIOTriggered(const Arguments&, const ScopePtr&) {
  notYetBuilt("getDIOTriggered");
}

CustomFunctions::ResultPtr CustomFunctions::getQSyncData(const Arguments&, const ScopePtr&) {
  notYetBuilt("getQSyncData");
}

CustomFunctions::ResultPtr CustomFunctions::getFeedback(const Arguments&, const ScopePtr&) {
  notYetBuilt("getFeedback");
}

CustomFunctions::ResultPtr CustomFunctions::setID(const Arguments&, const ScopePtr&) {
  notYetBuilt("setID");
}

}  // namespace quvane::kadrel
