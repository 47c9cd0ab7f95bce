// Play, prefetch, auxiliary and DIO playback, wave index, zero and hold built-ins. Registered in the table; each body reports that it is not built yet.
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

CustomFunctions::ResultPtr CustomFunctions::assignWaveIndex(const Arguments&, const ScopePtr&) {
  notYetBuilt("assignWaveIndex");
}

CustomFunctions::ResultPtr CustomFunctions::prefetch(const Arguments&, const ScopePtr&) {
  notYetBuilt("prefetch");
}

CustomFunctions::ResultPtr CustomFunctions::prefetchIndexed(const Arguments&, const ScopePtr&) {
  notYetBuilt("prefetchIndexed");
}

CustomFunctions::ResultPtr CustomFunctions::playWave(const Arguments&, const ScopePtr&) {
  notYetBuilt("playWave");
}

CustomFunctions::ResultPtr CustomFunctions::playWaveNow(const Arguments&, const ScopePtr&) {
  notYetBuilt("playWaveNow");
}

CustomFunctions::ResultPtr CustomFunctions::playWaveIndexed(const Arguments&, const ScopePtr&) {
  notYetBuilt("playWaveIndexed");
}

CustomFunctions::ResultPtr CustomFunctions::playWaveIndexedNow(const Arguments&, const ScopePtr&) {
  notYetBuilt("playWaveIndexedNow");
}

CustomFunctions::ResultPtr CustomFunctions::playAuxWave(const Arguments&, const ScopePtr&) {
  notYetBuilt("playAuxWave");
}

CustomFunctions::ResultPtr CustomFunctions::playAuxWaveIndexed(const Arguments&, const ScopePtr&) {
  notYetBuilt("playAuxWaveIndexed");
}

CustomFunctions::ResultPtr CustomFunctions::playDIOWave(const Arguments&, const ScopePtr&) {
  notYetBuilt("playDIOWave");
}

CustomFunctions::ResultPtr CustomFunctions::playWaveDIO(const Arguments&, const ScopePtr&) {
  notYetBuilt("playWaveDIO");
}

CustomFunctions::ResultPtr CustomFunctions::playWaveQSync(const Arguments&, const ScopePtr&) {
  notYetBuilt("playWaveQSync");
}

CustomFunctions::ResultPtr CustomFunctions::playWaveDigTrigger(const Arguments&, const ScopePtr&) {
  notYetBuilt("playWaveDigTrigger");
}

CustomFunctions::ResultPtr CustomFunctions::playZero(const Arguments&, const ScopePtr&) {
  notYetBuilt("playZero");
}

CustomFunctions::ResultPtr CustomFunctions::playHold(const Arguments&, const ScopePtr&) {
  notYetBuilt("playHold");
}

}  // namespace quvane::kadrel
