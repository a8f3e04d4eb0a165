#pragma once

// Building blocks of the four-lane table and delay-line reads.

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
#endif
