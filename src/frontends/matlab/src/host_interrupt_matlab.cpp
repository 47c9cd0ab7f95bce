// MATLAB: the interrupt flag of its utility library; MATLAB handles the interrupt itself once the
// statement has returned, so there is nothing to raise.

#include "quvane/matlab/host_interrupt.hpp"

extern "C" bool utIsInterruptPending();

namespace quvane::detail {

bool hostInterruptRequested() { return utIsInterruptPending(); }

std::exception_ptr takeHostInterrupt() noexcept { return nullptr; }

void keepHostInterrupt(std::exception_ptr) noexcept {}

}  // namespace quvane::detail
