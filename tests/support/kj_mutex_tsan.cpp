// ThreadSanitizer builds only: makes the mutex of the (uninstrumented) KJ library visible to the
// sanitizer. Every cross-thread hand-off of KJ (executor events, cross-thread fulfillers) goes
// through this mutex, so announcing its acquire and release edges lets the sanitizer see the
// order that KJ guarantees, instead of reporting the handed-over data as raced.
//
// The definitions below take precedence over the library's exported ones (symbol interposition);
// each forwards to the library's own function.

#include "quvane/foundation/sanitizers.hpp"

#if defined(QUVANE_THREAD_SANITIZER)

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <kj/mutex.h>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {

template <typename Function>
Function libraryFunction(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (found == nullptr) {
    std::fprintf(stderr, "kj_mutex_tsan: %s not found\n", symbol);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

}  // namespace

namespace kj::_ {

bool Mutex::lock(Exclusivity exclusivity, Maybe<Duration> timeout, LockSourceLocationArg location) {
  using Real = bool (*)(Mutex*, Exclusivity, Maybe<Duration>, LockSourceLocationArg);
  static const Real real = libraryFunction<Real>(
      "_ZN2kj1_5Mutex4lockENS1_11ExclusivityENS_5MaybeINS_8QuantityIlNS0_15NanosecondLabelEEEEENS_18NoopSourceLocationE");
  bool locked = real(this, exclusivity, kj::mv(timeout), location);
  if (locked) {
    __tsan_acquire(this);
  }
  return locked;
}

void Mutex::unlock(Exclusivity exclusivity, Waiter* waiterToSkip) {
  using Real = void (*)(Mutex*, Exclusivity, Waiter*);
  static const Real real = libraryFunction<Real>("_ZN2kj1_5Mutex6unlockENS1_11ExclusivityEPNS1_6WaiterE");
  __tsan_release(this);
  real(this, exclusivity, waiterToSkip);
}

void Mutex::wait(Predicate& predicate, Maybe<Duration> timeout, LockSourceLocationArg location) {
  using Real = void (*)(Mutex*, Predicate&, Maybe<Duration>, LockSourceLocationArg);
  static const Real real = libraryFunction<Real>(
      "_ZN2kj1_5Mutex4waitERNS1_9PredicateENS_5MaybeINS_8QuantityIlNS0_15NanosecondLabelEEEEENS_18NoopSourceLocationE");
  // The wait releases the mutex while it sleeps and holds it again when it returns.
  __tsan_release(this);
  try {
    real(this, predicate, kj::mv(timeout), location);
  } catch (...) {
    __tsan_acquire(this);
    throw;
  }
  __tsan_acquire(this);
}

}  // namespace kj::_

#endif
