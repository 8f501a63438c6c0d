// Limits on sizes that outside data states (pixels of a picture, a network
// message, an inflated file), picked per build. The libFuzzer build
// (GAMES_BUILD_FUZZERS defines FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
// takes the lower value: under the sanitizers every block above 128 KB is a
// fresh mapping whose shadow is written when it is made and again when it is
// freed, so inputs of a few bytes stating sizes near the real limits cost
// milliseconds each and starved the search. Every other build, the tests and
// the replay of kept inputs included, keeps the real limit.
#pragma once

namespace platform {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr bool kFuzzingBuild = true;
#else
inline constexpr bool kFuzzingBuild = false;
#endif

template <typename T>
constexpr T SizeLimit(T normal, T fuzzing) {
  return kFuzzingBuild ? fuzzing : normal;
}

}  // namespace platform
