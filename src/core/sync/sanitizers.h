// Which sanitizer the build runs under (gcc defines __SANITIZE_*, clang answers __has_feature):
// KORVEX_ADDRESS_SANITIZER, KORVEX_THREAD_SANITIZER, each 1 when defined.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KORVEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEX_THREAD_SANITIZER 1
#endif
#endif
