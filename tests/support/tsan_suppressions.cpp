// Boost.Log is not built with ThreadSanitizer: its logging core, made on first use, is published
// by code the sanitizer does not see, so a first use from two threads at once is misreported.
// Neither is the C++ runtime: an exception handed to another thread through std::exception_ptr is
// kept alive by a count the sanitizer does not see, so its end on the thread that made it, after
// the other thread caught and read it, is misreported as a race with that read.
#include "quvane/foundation/sanitizers.hpp"

#if defined(QUVANE_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libboost_log.so\n"
         "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
#endif
