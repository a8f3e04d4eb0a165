#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Wide kernels chosen at run time. The build has no instruction-set flags, so the deliverables run
// on any x86-64; a kernel for AVX2 carries TESK_AVX2_TARGET on its entry point and is taken only
// where cpuHasAvx2() says the processor (and the system's saved state) has it, and laneCap() below
// lets it. FMA is never enabled with it, so every product and sum rounds as in the narrower twins.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && defined(__has_builtin)
 #if __has_builtin(__builtin_cpu_supports)
  #define TESK_AVX2_KERNELS 1
  #define TESK_AVX2_TARGET __attribute__ ((target ("avx2")))
 #endif
#endif
#ifndef TESK_AVX2_KERNELS
 #define TESK_AVX2_KERNELS 0
 #define TESK_AVX2_TARGET
#endif

#if TESK_AVX2_KERNELS
 #include <immintrin.h>

// Every wide kernel ends with this before narrow code runs again (its own four-lane tail, a call,
// the return): upper register halves left dirty make every later SSE instruction wait on them,
// and the compiler leaves them so in some cases (before a tail call or a call to narrow code, in a
// function taking a wide argument).
TESK_AVX2_TARGET inline void leaveWideRegisters() noexcept
{
    _mm256_zeroupper();
}
#endif

// Cheap enough for any thread (a test of bits the runtime filled in at start-up); callers that ask
// often keep the answer in a constant of their own.
inline bool cpuHasAvx2() noexcept
{
#if TESK_AVX2_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

// The widths a lane kernel comes in: one by one, four lanes (SSE2), eight lanes (AVX2). Every
// kernel of a block form gives the very values of its one-by-one loop; tests name one to hold the
// others to it, the audio takes the widest that runs.
enum class LaneKernel : std::int32_t
{
    scalar,
    sse2,
    avx2
};

// The widest lanes the process may take, read once: the processor's, capped by the environment
// variable TESK_LANES ("avx2", "sse2" or "scalar"), so that one machine runs the paths of an older
// or a virtual processor too. Anything else there leaves the processor's choice.
inline LaneKernel laneCap() noexcept
{
    static const LaneKernel cap = []
    {
        const char* named = std::getenv ("TESK_LANES");
        if (named != nullptr && std::strcmp (named, "scalar") == 0)
            return LaneKernel::scalar;
        if (named != nullptr && std::strcmp (named, "sse2") == 0)
            return LaneKernel::sse2;
        return cpuHasAvx2() ? LaneKernel::avx2 : LaneKernel::sse2;
    }();
    return cap;
}

// The widest kernel that runs here, of those a file was built with.
inline LaneKernel widestLaneKernel (bool fourLanesBuilt, bool eightLanesBuilt) noexcept
{
    const LaneKernel cap = laneCap();
    if (eightLanesBuilt && cap == LaneKernel::avx2)
        return LaneKernel::avx2;
    return fourLanesBuilt && cap != LaneKernel::scalar ? LaneKernel::sse2 : LaneKernel::scalar;
}

// Whether the four-lane paths run (where a file has them).
inline bool fourLanesRun() noexcept
{
    return laneCap() != LaneKernel::scalar;
}

// Every kernel up to the widest runs.
inline bool laneKernelRuns (LaneKernel kernel, LaneKernel widest) noexcept
{
    return (std::int32_t) kernel <= (std::int32_t) widest;
}
