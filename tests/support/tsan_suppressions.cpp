// Boost.Log is not built with ThreadSanitizer: its logging core, made on first use, is published
// by code the sanitizer does not see, so a first use from two threads at once is misreported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libboost_log.so\n"; }
#endif
