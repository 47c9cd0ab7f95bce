// Program-tree, message and timing built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::setRate(const Arguments&, const ScopePtr&) {
  notYetBuilt("setRate");
}

CustomFunctions::ResultPtr CustomFunctions::setPrecompClear(const Arguments&, const ScopePtr&) {
  notYetBuilt("setPrecompClear");
}

CustomFunctions::ResultPtr CustomFunctions::setWaveDIO(const Arguments&, const ScopePtr&) {
  notYetBuilt("setWaveDIO");
}

CustomFunctions::ResultPtr CustomFunctions::now(const Arguments&, const ScopePtr&) {
  notYetBuilt("now");
}

CustomFunctions::ResultPtr CustomFunctions::at(const Arguments&, const ScopePtr&) {
  notYetBuilt("at");
}

CustomFunctions::ResultPtr CustomFunctions::error(const Arguments&, const ScopePtr&) {
  notYetBuilt("error");
}

CustomFunctions::ResultPtr CustomFunctions::info(const Arguments&, const ScopePtr&) {
  notYetBuilt("info");
}

CustomFunctions::ResultPtr CustomFunctions::lock(const Arguments&, const ScopePtr&) {
  notYetBuilt("lock");
}

CustomFunctions::ResultPtr CustomFunctions::unlock(const Arguments&, const ScopePtr&) {
  notYetBuilt("unlock");
}

CustomFunctions::ResultPtr CustomFunctions::sync(const Arguments&, const ScopePtr&) {
  notYetBuilt("sync");
}

}  // namespace quvane::kadrel
