#pragma once

// Fast stand-ins for library calls on the audio thread's hottest paths.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TESK_TANH_LANES 1
#else
 #define TESK_TANH_LANES 0
#endif

// The rational minimax fit behind fastTanh: a p(a^2) / q(a^2) with a clamped to +-limit, the
// polynomials' coefficients from the highest power down. Lane code evaluates the same fit with the
// same operations in the same order, so it gives the very same values.
namespace FastTanhFit
{
constexpr double limit = 7.90531110763549805;
constexpr int numeratorTerms = 7;
constexpr int denominatorTerms = 4;
constexpr double numerator[numeratorTerms] = { -2.76076847742355e-16, 2.00018790482477e-13, -8.60467152213735e-11,
                                               5.12229709037114e-08, 1.48572235717979e-05, 6.37261928875436e-04,
                                               4.89352455891786e-03 };
constexpr double denominator[denominatorTerms] = { 1.19825839466702e-06, 1.18534705686654e-04, 2.26843463243900e-03,
                                                   4.89352518554385e-03 };
} // namespace FastTanhFit

// Single-precision hyperbolic tangent by the classic route: |x| doubled, e^u - 1 from a reduction
// by ln 2 and a rational correction, then 1 - 2 / (t + 2) from 1 on and -t / (t + 2) below. Within
// two and a half ulps of the exact value; the usual C library float tanh takes this very route, so
// this gives its bits. tanhFloatLanes is the same evaluation in four lanes and gives the same bits
// for every float, NaN included: code moving from one to the other keeps its sound exactly.
//
// The evaluation below (its constants and order of operations) follows the float tanh and expm1 of
// the freely distributable math library, which asks that its notice be kept with it:
//
// ====================================================
// Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
// Developed at SunPro, a Sun Microsystems, Inc. business.
// Permission to use, copy, modify, and distribute this
// software is freely granted, provided that this notice
// is preserved.
// ====================================================
namespace TanhFloatDetail
{
inline std::int32_t bitsOf (float f) noexcept { std::int32_t i; std::memcpy (&i, &f, sizeof i); return i; }
inline float floatOf (std::int32_t i) noexcept { float f; std::memcpy (&f, &i, sizeof f); return f; }

constexpr float ln2Hi = 6.9313812256e-01f, ln2Lo = 9.0580006145e-06f, invLn2 = 1.4426950216e+00f;
constexpr float q1 = -3.3333335072e-02f, q2 = 1.5873016091e-03f, q3 = -7.9365076090e-05f,
                q4 = 4.0082177293e-06f, q5 = -2.0109921195e-07f;

// e^u - 1 for the arguments tanhFloat gives it: u in [2, 44) or (-2, 0).
inline float expMinusOne (float u) noexcept
{
    const std::int32_t hu = bitsOf (u) & 0x7fffffff;
    if (hu < 0x33000000)
        return u; // |u| < 2^-25
    int k = 0;
    if (hu > 0x3eb17218) // |u| > ln 2 / 2
        k = hu < 0x3f851592 ? -1 : (int) (invLn2 * u + (u >= 0.0f ? 0.5f : -0.5f));
    const float kf = (float) k;
    const float hi = u - kf * ln2Hi; // exact
    const float lo = kf * ln2Lo;
    const float x = hi - lo;
    const float c = (hi - x) - lo;

    const float hfx = 0.5f * x;
    const float hxs = x * hfx;
    const float r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    const float t = 3.0f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.0f - x * t));
    if (k == 0)
        return x - (x * e - hxs);
    e = (x * (e - c) - c) - hxs;
    if (k == -1)
        return 0.5f * (x - e) - 0.5f;
    const float twoToMinusK = floatOf (0x3f800000 - k * 0x800000);
    float y;
    if (k < -1 || k > 56)
        y = 1.0f - (e - x);
    else if (k < 23)
        y = (1.0f - twoToMinusK) - (e - x);
    else
        y = (x - (e + twoToMinusK)) + 1.0f;
    y = floatOf (bitsOf (y) + k * 0x800000); // times 2^k
    return k < -1 || k > 56 ? y - 1.0f : y;
}
} // namespace TanhFloatDetail

inline float tanhFloat (float x) noexcept
{
    using namespace TanhFloatDetail;
    const std::int32_t ix = bitsOf (x) & 0x7fffffff;
    if (ix > 0x7f800000)
        return x + x; // NaN
    if (ix < 0x24000000)
        return x * (1.0f + x); // |x| < 2^-55, zero included
    float z = 1.0f; // from |x| = 22 on, infinity included
    if (ix < 0x41b00000)
    {
        const float a = floatOf (ix);
        if (ix >= 0x3f800000)
            z = 1.0f - 2.0f / (expMinusOne (2.0f * a) + 2.0f);
        else
        {
            const float t = expMinusOne (-2.0f * a);
            z = -t / (t + 2.0f);
        }
    }
    return x < 0.0f ? -z : z;
}

#if TESK_TANH_LANES
inline __m128 tanhFloatLanes (__m128 x) noexcept
{
    using namespace TanhFloatDetail;
    auto all = [] (float v) { return _mm_set1_ps (v); };
    auto allInt = [] (std::int32_t v) { return _mm_set1_epi32 (v); };

    const __m128 sign = _mm_castsi128_ps (allInt (INT32_MIN));
    const __m128 ax = _mm_andnot_ps (sign, x);
    const __m128i ix = _mm_castps_si128 (ax);
    const __m128i fromOne = _mm_cmpgt_epi32 (ix, allInt (0x3f7fffff));

    // e^u - 1 with u = 2 |x| from 1 on, -2 |x| below, every branch taken and the lane's one kept.
    const __m128 twoAx = _mm_mul_ps (all (2.0f), ax);
    const __m128 u = _mm_xor_ps (twoAx, _mm_andnot_ps (_mm_castsi128_ps (fromOne), sign));
    const __m128i hu = _mm_castps_si128 (twoAx);
    const __m128 half = _mm_or_ps (all (0.5f), _mm_and_ps (u, sign));
    const __m128i rounded = _mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (all (invLn2), u), half));
    const __m128i reduced = _mm_cmpgt_epi32 (hu, allInt (0x3eb17218));
    const __m128i nearOne = _mm_cmplt_epi32 (hu, allInt (0x3f851592));
    const __m128i minusOne = allInt (-1);
    const __m128i k = _mm_and_si128 (reduced, _mm_or_si128 (_mm_and_si128 (nearOne, minusOne),
                                                             _mm_andnot_si128 (nearOne, rounded)));
    const __m128 kf = _mm_cvtepi32_ps (k);
    const __m128 hi = _mm_sub_ps (u, _mm_mul_ps (kf, all (ln2Hi)));
    const __m128 lo = _mm_mul_ps (kf, all (ln2Lo));
    const __m128 xr = _mm_sub_ps (hi, lo);
    const __m128 c = _mm_sub_ps (_mm_sub_ps (hi, xr), lo);

    const __m128 hfx = _mm_mul_ps (all (0.5f), xr);
    const __m128 hxs = _mm_mul_ps (xr, hfx);
    __m128 r1 = _mm_add_ps (all (q4), _mm_mul_ps (hxs, all (q5)));
    r1 = _mm_add_ps (all (q3), _mm_mul_ps (hxs, r1));
    r1 = _mm_add_ps (all (q2), _mm_mul_ps (hxs, r1));
    r1 = _mm_add_ps (all (q1), _mm_mul_ps (hxs, r1));
    r1 = _mm_add_ps (all (1.0f), _mm_mul_ps (hxs, r1));
    const __m128 t = _mm_sub_ps (all (3.0f), _mm_mul_ps (r1, hfx));
    const __m128 e = _mm_mul_ps (hxs, _mm_div_ps (_mm_sub_ps (r1, t), _mm_sub_ps (all (6.0f), _mm_mul_ps (xr, t))));
    const __m128 atZero = _mm_sub_ps (xr, _mm_sub_ps (_mm_mul_ps (xr, e), hxs));
    const __m128 e2 = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (xr, _mm_sub_ps (e, c)), c), hxs);
    const __m128 atMinusOne = _mm_sub_ps (_mm_mul_ps (all (0.5f), _mm_sub_ps (xr, e2)), all (0.5f));

    // The lanes' cases are disjoint: each takes its value under its own mask and the values are
    // joined, which keeps the chain of dependent steps short.
    auto keep = [] (__m128i mask, __m128 v) { return _mm_and_ps (_mm_castsi128_ps (mask), v); };
    const __m128i kShifted = _mm_slli_epi32 (k, 23);
    const __m128 twoToMinusK = _mm_castsi128_ps (_mm_sub_epi32 (allInt (0x3f800000), kShifted));
    const __m128i far = _mm_or_si128 (_mm_cmplt_epi32 (k, minusOne), _mm_cmpgt_epi32 (k, allInt (56)));
    const __m128i positive = _mm_cmpgt_epi32 (k, _mm_setzero_si128());
    const __m128i middle = _mm_and_si128 (positive, _mm_cmplt_epi32 (k, allInt (23)));
    const __m128i high = _mm_andnot_si128 (far, _mm_cmpgt_epi32 (k, allInt (22)));
    const __m128i tiny = _mm_cmplt_epi32 (hu, allInt (0x33000000));
    const __m128i atZeroLanes = _mm_andnot_si128 (tiny, _mm_cmpeq_epi32 (k, _mm_setzero_si128()));
    const __m128 y = _mm_or_ps (_mm_or_ps (keep (far, _mm_sub_ps (all (1.0f), _mm_sub_ps (e2, xr))),
                                           keep (middle, _mm_sub_ps (_mm_sub_ps (all (1.0f), twoToMinusK), _mm_sub_ps (e2, xr)))),
                                keep (high, _mm_add_ps (_mm_sub_ps (xr, _mm_add_ps (e2, twoToMinusK)), all (1.0f))));
    const __m128 scaled = _mm_castsi128_ps (_mm_add_epi32 (_mm_castps_si128 (y), kShifted));
    const __m128 em1 = _mm_or_ps (_mm_or_ps (keep (far, _mm_sub_ps (scaled, all (1.0f))),
                                             keep (_mm_andnot_si128 (far, positive), scaled)),
                                  _mm_or_ps (_mm_or_ps (keep (_mm_cmpeq_epi32 (k, minusOne), atMinusOne),
                                                        keep (atZeroLanes, atZero)),
                                             keep (tiny, u)));

    // 1 - 2 / (t + 2) from 1 on, -t / (t + 2) below, as 0 - t / (t + 2): one division for both.
    const __m128 fromOneMask = _mm_castsi128_ps (fromOne);
    const __m128 q = _mm_div_ps (_mm_or_ps (_mm_andnot_ps (fromOneMask, em1), _mm_and_ps (fromOneMask, all (2.0f))),
                                 _mm_add_ps (em1, all (2.0f)));
    const __m128 z = _mm_xor_ps (_mm_sub_ps (_mm_and_ps (fromOneMask, all (1.0f)), q), _mm_and_ps (x, sign));

    // From 22 on +-1, below 2^-55 x (1 + x), NaN as it came.
    const __m128i saturated = _mm_cmpgt_epi32 (ix, allInt (0x41afffff));
    const __m128i nan = _mm_cmpgt_epi32 (ix, allInt (0x7f800000));
    const __m128i small = _mm_cmplt_epi32 (ix, allInt (0x24000000));
    const __m128 special = _mm_or_ps (_mm_or_ps (keep (_mm_andnot_si128 (nan, saturated), _mm_or_ps (all (1.0f), _mm_and_ps (x, sign))),
                                                 keep (nan, _mm_add_ps (x, x))),
                                      keep (small, _mm_mul_ps (x, _mm_add_ps (all (1.0f), x))));
    return _mm_or_ps (keep (_mm_andnot_si128 (_mm_or_si128 (saturated, small), allInt (-1)), z), special);
}

// fastTanh (below) of four values, in double lanes two at a time: the very operations of fastTanh
// in its order, so it gives the same bits.
inline __m128 fastTanhLanes (__m128 input) noexcept
{
    auto half = [] (__m128d x)
    {
        const __m128d limit = _mm_set1_pd (FastTanhFit::limit);
        const __m128d a = _mm_min_pd (_mm_max_pd (x, _mm_sub_pd (_mm_setzero_pd(), limit)), limit);
        const __m128d a2 = _mm_mul_pd (a, a);
        auto step = [a2] (__m128d acc, double c) { return _mm_add_pd (_mm_mul_pd (acc, a2), _mm_set1_pd (c)); };
        using namespace FastTanhFit;
        __m128d p = _mm_set1_pd (numerator[0]);
        for (int i = 1; i < numeratorTerms; ++i)
            p = step (p, numerator[i]);
        __m128d q = _mm_set1_pd (denominator[0]);
        for (int i = 1; i < denominatorTerms; ++i)
            q = step (q, denominator[i]);
        return _mm_cvtpd_ps (_mm_div_pd (_mm_mul_pd (a, p), q));
    };
    const __m128 rational = _mm_movelh_ps (half (_mm_cvtps_pd (input)), half (_mm_cvtps_pd (_mm_movehl_ps (input, input))));
    auto select = [] (__m128 mask, __m128 a, __m128 b) { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); };
    __m128 y = select (_mm_cmpge_ps (input, _mm_set1_ps (9.0f)), _mm_set1_ps (1.0f), rational);
    y = select (_mm_cmple_ps (input, _mm_set1_ps (-9.0f)), _mm_set1_ps (-1.0f), y);
    return select (_mm_cmpunord_ps (input, input), input, y);
}

 #include "engine/dsp/CpuFeatures.h"
 #if TESK_AVX2_KERNELS
  #include <immintrin.h>

namespace FastTanhDetail
{
    // The four-lane rational part four doubles at a time.
    TESK_AVX2_TARGET inline __m128 rationalFour (__m128 input) noexcept
    {
        const __m256d x = _mm256_cvtps_pd (input);
        const __m256d limit = _mm256_set1_pd (FastTanhFit::limit);
        const __m256d a = _mm256_min_pd (_mm256_max_pd (x, _mm256_sub_pd (_mm256_setzero_pd(), limit)), limit);
        const __m256d a2 = _mm256_mul_pd (a, a);
        using namespace FastTanhFit;
        __m256d p = _mm256_set1_pd (numerator[0]);
        for (int i = 1; i < numeratorTerms; ++i)
            p = _mm256_add_pd (_mm256_mul_pd (p, a2), _mm256_set1_pd (numerator[i]));
        __m256d q = _mm256_set1_pd (denominator[0]);
        for (int i = 1; i < denominatorTerms; ++i)
            q = _mm256_add_pd (_mm256_mul_pd (q, a2), _mm256_set1_pd (denominator[i]));
        return _mm256_cvtpd_ps (_mm256_div_pd (_mm256_mul_pd (a, p), q));
    }
}

// fastTanhLanes of eight values: the same operations, four double lanes at a time, the same bits.
TESK_AVX2_TARGET inline __m256 fastTanhLanes (__m256 input) noexcept
{
    const __m256 rational = _mm256_set_m128 (FastTanhDetail::rationalFour (_mm256_extractf128_ps (input, 1)),
                                             FastTanhDetail::rationalFour (_mm256_castps256_ps128 (input)));
    __m256 y = _mm256_blendv_ps (rational, _mm256_set1_ps (1.0f), _mm256_cmp_ps (input, _mm256_set1_ps (9.0f), _CMP_GE_OQ));
    y = _mm256_blendv_ps (y, _mm256_set1_ps (-1.0f), _mm256_cmp_ps (input, _mm256_set1_ps (-9.0f), _CMP_LE_OQ));
    return _mm256_blendv_ps (y, input, _mm256_cmp_ps (input, input, _CMP_UNORD_Q));
}
 #endif
#endif

// Hyperbolic tangent: odd, monotonic, within 2.5e-7 of the exact value everywhere, exactly +-1
// from |x| = 9 on. A rational minimax fit evaluated in double precision: in single precision the
// division's rounding would make it step back by an ulp here and there.
constexpr float fastTanh (float input) noexcept
{
    const double x = input;
    if (! (x < 9.0))
        return x >= 9.0 ? 1.0f : input;   // NaN goes through as it came
    if (x <= -9.0)
        return -1.0f;

    using namespace FastTanhFit;
    const double a = x > limit ? limit : (x < -limit ? -limit : x);
    const double a2 = a * a;
    double p = numerator[0];
    for (int i = 1; i < numeratorTerms; ++i)
        p = p * a2 + numerator[i];
    double q = denominator[0];
    for (int i = 1; i < denominatorTerms; ++i)
        q = q * a2 + denominator[i];
    return (float) (a * p / q);
}
