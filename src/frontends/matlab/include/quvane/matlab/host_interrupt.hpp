#pragma once

// The host's stop requests as qvDAQ's waits see them. Each host (GNU Octave, MATLAB) has its own
// definition: how it tells that its user pressed Ctrl-C or asked it to end.

#include <exception>

namespace quvane::detail {

/// Asked on the calling thread between the slices of a wait: true once the host's user asked to
/// stop the statement. What the host makes of the request is kept for takeHostInterrupt.
bool hostInterruptRequested();

/// The host's own answer to the request that stopped the statement (its interrupt, its exit), to
/// be raised once the statement is unwound; null when nothing was asked or the host has none.
std::exception_ptr takeHostInterrupt() noexcept;

/// Keeps what a call into the host raised for a stop request, for takeHostInterrupt; the first one
/// kept stays.
void keepHostInterrupt(std::exception_ptr interrupt) noexcept;

}  // namespace quvane::detail
