#pragma once

// Building blocks of the four- and eight-lane table and delay-line reads.

#include "engine/dsp/CpuFeatures.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <cstdint>
 #include <emmintrin.h>

// The four lanes of a register of non-negative integers, as indices for lookups: two at a time
// where the processor has 64-bit registers.
inline void laneIndices (__m128i at, std::uint32_t (&index)[4]) noexcept
{
 #if defined(__x86_64__) || defined(_M_X64)
    const auto low = (std::uint64_t) _mm_cvtsi128_si64 (at);
    const auto high = (std::uint64_t) _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (at, at));
    index[0] = (std::uint32_t) low;
    index[1] = (std::uint32_t) (low >> 32);
    index[2] = (std::uint32_t) high;
    index[3] = (std::uint32_t) (high >> 32);
 #else
    alignas (16) std::uint32_t lanes[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), at);
    for (int k = 0; k < 4; ++k)
        index[k] = lanes[k];
 #endif
}

// The samples at p0 .. p3 into the lanes of `at`, and the samples after each into `next`: each
// lane's two neighbours in one eight-byte load, for the interpolated reads of tables and lines.
inline void gatherNeighbours (const float* p0, const float* p1, const float* p2, const float* p3,
                              __m128& at, __m128& next) noexcept
{
    auto pair = [] (const float* p) { return reinterpret_cast<const __m64*> (p); };
    const __m128 low = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pair (p0)), pair (p1));    // a0 b0 a1 b1
    const __m128 high = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pair (p2)), pair (p3));   // a2 b2 a3 b3
    at = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    next = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
}

// The same from one table at the four non-negative indices held in `index`.
inline void gatherNeighbours (const float* table, __m128i index, __m128& at, __m128& next) noexcept
{
    std::uint32_t i[4];
    laneIndices (index, i);
    gatherNeighbours (table + i[0], table + i[1], table + i[2], table + i[3], at, next);
}

 #if TESK_AVX2_KERNELS
  #include <immintrin.h>

// Eight lanes from one table at the eight non-negative indices index[0 .. 7], read from memory
// straight into addresses: the pairs of lanes 0, 1, 4, 5 and 2, 3, 6, 7 side by side, so one
// in-lane shuffle per result sorts them.
TESK_AVX2_TARGET inline void gatherNeighbours (const float* table, const std::uint32_t* index, __m256& at, __m256& next) noexcept
{
    auto pairs = [table] (std::uint32_t first, std::uint32_t second)
    {
        auto pair = [] (const float* p) { return reinterpret_cast<const __m64*> (p); };
        return _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pair (table + first)), pair (table + second));
    };
    const __m256 early = _mm256_insertf128_ps (_mm256_castps128_ps256 (pairs (index[0], index[1])), pairs (index[4], index[5]), 1);
    const __m256 late = _mm256_insertf128_ps (_mm256_castps128_ps256 (pairs (index[2], index[3])), pairs (index[6], index[7]), 1);
    at = _mm256_shuffle_ps (early, late, _MM_SHUFFLE (2, 0, 2, 0));
    next = _mm256_shuffle_ps (early, late, _MM_SHUFFLE (3, 1, 3, 1));
}

// The same at the eight non-negative indices held in `index`.
TESK_AVX2_TARGET inline void gatherNeighbours (const float* table, __m256i index, __m256& at, __m256& next) noexcept
{
    std::uint32_t low[4], high[4];
    laneIndices (_mm256_castsi256_si128 (index), low);
    laneIndices (_mm256_extracti128_si256 (index, 1), high);
    const std::uint32_t all[8] = { low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3] };
    gatherNeighbours (table, all, at, next);
}
 #endif
#endif
