// GNU Octave: its signal watcher notes Ctrl-C and termination requests, and octave_quit turns the
// note into the interpreter's own exception (the interrupt, or the exit that saves and quits).

#include "quvane/matlab/host_interrupt.hpp"

#include "octave-config.h"
#include "quit.h"

#include <utility>

namespace quvane::detail {
namespace {

// The interpreter runs statements on one thread, the one that asks.
std::exception_ptr pendingInterrupt;

}  // namespace

bool hostInterruptRequested() {
  if (pendingInterrupt) {
    return true;
  }
  if (octave_signal_caught == 0) {
    return false;
  }
  // Other signals (a child that ended) are handled and return.
  try {
    octave_quit();
  } catch (...) {
    pendingInterrupt = std::current_exception();
  }
  return pendingInterrupt != nullptr;
}

std::exception_ptr takeHostInterrupt() noexcept { return std::exchange(pendingInterrupt, nullptr); }

void keepHostInterrupt(std::exception_ptr interrupt) noexcept {
  if (!pendingInterrupt) pendingInterrupt = std::move(interrupt);
}

}  // namespace quvane::detail
