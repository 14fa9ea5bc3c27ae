#pragma once

namespace tovari::test {

// Whether this build is instrumented by a sanitizer: its pace and its memory are the
// instrumentation's, not the product's, so bounds on them are checked in the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// ThreadSanitizer in particular: there the uninstrumented DTLS and SCTP threads of the
// connection crawl (tens of kB/s), so volumes and rounds are scaled down.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizedBuild = true;
#else
inline constexpr bool kThreadSanitizedBuild = false;
#endif

}  // namespace tovari::test
