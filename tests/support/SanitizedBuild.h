#pragma once

namespace tovari::test {

// Whether this build is instrumented by a sanitizer: its pace and its memory are the
// instrumentation's, not the product's, so bounds on them are checked in the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace tovari::test
