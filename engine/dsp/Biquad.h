#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TESK_BIQUAD_LANES 1
#else
 #define TESK_BIQUAD_LANES 0
#endif

// Second-order section in transposed direct form II; coefficients normalised by a0.
// A default Biquad is a wire.
struct Biquad
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    float process (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0.0f; }
};

// Filter shapes of makeBiquad; any other number designs the high shelf.
enum BiquadType : int
{
    biquadLowPass = 0,
    biquadHighPass = 1,
    biquadBandPass = 2,   // 0 dB at the centre
    biquadPeak = 3,
    biquadHighShelf = 4   // slope 1
};

// Cookbook designs. The frequency is limited to 0.45 of the sample rate; gainDb is used by the
// peaking and shelving shapes only. Writes the five coefficients and leaves z1, z2.
void makeBiquad (Biquad& biquad, int type, float frequency, float q, float gainDb, float sampleRate) noexcept;

#if TESK_BIQUAD_LANES
// Biquads side by side in the lanes of a vector, two (the other two lanes carry zeros) or four:
// per lane the very operations of Biquad::process in the same order, so each lane gives its
// biquad's own samples bit for bit.
struct BiquadLanes
{
    __m128 b0, b1, b2, a1, a2, z1, z2;

    static BiquadLanes of (const Biquad& first, const Biquad& second) noexcept
    {
        auto pair = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
        return { pair (first.b0, second.b0), pair (first.b1, second.b1), pair (first.b2, second.b2),
                 pair (first.a1, second.a1), pair (first.a2, second.a2), pair (first.z1, second.z1),
                 pair (first.z2, second.z2) };
    }

    // Four biquads, one a lane; a null one leaves its lane filled with zeros.
    static BiquadLanes of (const Biquad* const (&four)[4]) noexcept
    {
        // Built from scalars in registers: vector loads of values just stored one by one would
        // stall on every call.
        auto lanes = [&four] (float Biquad::*field)
        {
            auto at = [&] (int lane) { return four[lane] != nullptr ? four[lane]->*field : 0.0f; };
            return _mm_setr_ps (at (0), at (1), at (2), at (3));
        };
        return { lanes (&Biquad::b0), lanes (&Biquad::b1), lanes (&Biquad::b2), lanes (&Biquad::a1),
                 lanes (&Biquad::a2), lanes (&Biquad::z1), lanes (&Biquad::z2) };
    }

    // Gives the two biquads back the states the lanes reached.
    void storeTo (Biquad& first, Biquad& second) const noexcept
    {
        Biquad* const four[4] = { &first, &second, nullptr, nullptr };
        storeTo (four);
    }

    void storeTo (Biquad* const (&four)[4]) const noexcept
    {
        alignas (16) float s1[4], s2[4];
        _mm_store_ps (s1, z1);
        _mm_store_ps (s2, z2);
        for (int lane = 0; lane < 4; ++lane)
            if (Biquad* f = four[lane])
            {
                f->z1 = s1[lane];
                f->z2 = s2[lane];
            }
    }

    __m128 process (__m128 x) noexcept
    {
        const __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), z1);
        z1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), z2);
        z2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        return y;
    }

    // The same step where `active` is set; the other lanes keep their states.
    __m128 process (__m128 x, __m128 active) noexcept
    {
        const __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), z1);
        const __m128 n1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), z2);
        const __m128 n2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        z1 = _mm_or_ps (_mm_and_ps (active, n1), _mm_andnot_ps (active, z1));
        z2 = _mm_or_ps (_mm_and_ps (active, n2), _mm_andnot_ps (active, z2));
        return y;
    }
};
#endif
