#include "quvane/foundation/interruption.hpp"

#include "quvane/foundation/exceptions.hpp"

namespace quvane::interruption {
namespace {

thread_local Probe currentProbe = nullptr;

}  // namespace

ProbeScope::ProbeScope(Probe probe) noexcept : previous_(currentProbe) { currentProbe = probe; }

ProbeScope::~ProbeScope() { currentProbe = previous_; }

bool probed() noexcept { return currentProbe != nullptr; }

bool requested() { return currentProbe != nullptr && currentProbe(); }

void throwInterrupted() { QV_THROW(QVInterruptException("The call was interrupted.")); }

}  // namespace quvane::interruption
