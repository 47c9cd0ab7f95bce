#include "quvane/foundation/interruption.hpp"

#include <exception>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::utils::interruption {
namespace {

thread_local Probe currentProbe = nullptr;

}  // namespace

ProbeScope::ProbeScope(Probe probe) noexcept : previous_(currentProbe) { currentProbe = probe; }

ProbeScope::~ProbeScope() { currentProbe = previous_; }

bool probed() noexcept { return currentProbe != nullptr; }

// A wait run by a destructor while an exception unwinds must not throw a second one.
bool requested() { return currentProbe != nullptr && std::uncaught_exceptions() == 0 && currentProbe(); }

void throwInterrupted() { QV_THROW(QVInterruptException("The call was interrupted.")); }

}  // namespace quvane::utils::interruption
