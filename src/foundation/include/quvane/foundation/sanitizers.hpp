#pragma once

// The sanitizer a program is built with, as GCC (__SANITIZE_*__) and clang (__has_feature) tell
// it: QUVANE_ADDRESS_SANITIZER and QUVANE_THREAD_SANITIZER are defined as 1 in such a build.

#if defined(__SANITIZE_ADDRESS__)
#define QUVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUVANE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QUVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUVANE_THREAD_SANITIZER 1
#endif
#endif
