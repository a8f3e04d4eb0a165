#pragma once

#include "engine/dsp/CpuFeatures.h"

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
 #include "engine/dsp/LaneGather.h"
 #include <emmintrin.h>
 // The lane reads sit in the hottest loops, where a call would spill the loop's registers.
 #if defined(_MSC_VER)
  #define TESK_DELAY_LANES_INLINE __forceinline
 #else
  #define TESK_DELAY_LANES_INLINE inline __attribute__ ((always_inline))
 #endif
#endif

// Float ring buffer with a linearly interpolated fractional read. Every user pushes the current
// sample before reading, so read (1) is the sample just pushed and read (d) the input d - 1 samples
// ago. Only resize() allocates.
struct DelayLine
{
    std::vector<float> buffer;
    std::int32_t writeIndex = 0;

    // n zero samples, write position 0. A negative size gives an empty line.
    void resize (int n);

    // Every sample to 0; the write position stays.
    void clear() noexcept;

    // A long line cleared in pieces, so that no one block pays for all of it: startClearing(),
    // then clearSome (n) with each block, which zeros up to n more samples and answers whether the
    // clearing is over (true too when nothing was being cleared). The line is neither read nor
    // pushed meanwhile, until it wakes: from then on clearAhead comes before each block.
    // finishClearing() zeros the rest at once.
    void startClearing() noexcept
    {
        clearedUpTo = 0;
        pushedAwake = -1;
    }
    bool clearSome (int n) noexcept;
    void finishClearing() noexcept;
    // Before a block of count pushes whose reads lie nearest to farthest samples behind the write
    // position (a read that comes after its push counts from there too): zeros what is left to clear
    // of the samples those reads can reach, then clearSome (piece). What is pushed from the first
    // such block on is kept, and the clearing is over once every sample is zero or pushed anew.
    void clearAhead (float nearest, float farthest, int count, int piece) noexcept;
    std::int32_t clearedUpTo = -1;   // where a clearing in pieces has reached; -1 when none is under way
    std::int32_t pushedAwake = -1;   // samples pushed since the line woke during its clearing; -1 asleep

    int capacity() const noexcept { return (int) buffer.size(); }

    void push (float x) noexcept
    {
        const int n = (int) buffer.size();
        if (n == 0)
            return;
        buffer[(size_t) writeIndex] = x;
        if (++writeIndex >= n)
            writeIndex = 0;
    }

    // push() of x[0] .. x[n - 1] in turn, in runs.
    void pushBlock (const float* x, int n) noexcept;

    // Moves on n samples without writing, for a line that holds only zeros: what n pushes of
    // silence would leave.
    void skipSilence (int n) noexcept
    {
        const int size = (int) buffer.size();
        if (size > 0 && n > 0)
            writeIndex = (int) (((long long) writeIndex + n) % size);
    }

    // An empty line, or a delay that is not finite or beyond any line's reach, reads 0.
    float read (float delay) const noexcept
    {
        const int n = (int) buffer.size();
        if (n == 0 || ! (std::abs (delay) < maxDelay))
            return 0.0f;

        const float size = (float) n;
        float p = (float) writeIndex - delay;
        if (p < 0.0f)
        {
            p += size;
            if (p < 0.0f)   // further laps: the same value the repeated addition reaches, in one step
            {
                p = std::fmod (p, size);
                if (p < 0.0f)
                    p += size;
            }
        }
        if (p >= size)
            p -= size;

        int i = (int) p;
        if (i >= n || i < 0)
            i = 0;
        float frac = p - (float) i;
        frac = frac < 0.0f ? 0.0f : (frac > 1.0f ? 1.0f : frac);

        const float a = buffer[(size_t) i];
        const float b = (i + 1 < n) ? buffer[(size_t) (i + 1)] : buffer[0];
        return a + (b - a) * frac;
    }

    // read() for the hot loops: the same value, with the rare cases (a delay outside the line, not
    // a number) handed to read() behind a single test.
    float readFast (float delay) const noexcept
    {
        const int n = (int) buffer.size();
        const float size = (float) n;
        if (! (delay >= 0.0f && delay < size))
            return read (delay);
        return interpolated (buffer.data(), n, writeIndex, delay);
    }

    // For each of n samples push (in[k]), then out[k] = readFast (delay): the same values, with the
    // line's state kept in registers over the run.
    void pushThenRead (const float* in, float* out, int n, float delay) noexcept;

    // readFast of four delays into out, four lanes at once where the processor allows.
    void readFast4 (const float* delays, float* out) const noexcept
    {
#if defined(__SSE2__) || defined(_M_X64)
        if (fourLanesRun())
        {
            _mm_storeu_ps (out, readFastLanes (_mm_loadu_ps (delays)));
            return;
        }
#endif
        for (int k = 0; k < 4; ++k)
            out[k] = readFast (delays[k]);
    }

    // The read of readFast for a delay in [0, size) of a line of size samples written up to `write`.
    static float interpolated (const float* line, int size, int write, float delay) noexcept
    {
        const float sizeF = (float) size;
        float p = (float) write - delay;
        if (p < 0.0f)
            p += sizeF;
        if (p >= sizeF)
            p -= sizeF;
        const int i = (int) p;
        const float frac = p - (float) i;
        const float a = line[i];
        const float b = line[i + 1 < size ? i + 1 : 0];
        return a + (b - a) * frac;
    }

    // out[k] = interpolated (line, size, the write position k after `write`, delay) for k < n: the
    // reads of a run at one delay, four at once where the processor allows. The delay lies in
    // [0, size), `write` in [0, size).
    static void interpolatedRun (const float* line, int size, int write, float delay, float* out, int n) noexcept;
    // The same from two lines of one size that share the write position.
    static void interpolatedRun (const float* lineA, const float* lineB, int size, int write, float delay, float* outA,
                                 float* outB, int n) noexcept;

#if defined(__SSE2__) || defined(_M_X64)
    // readFast of four delays held in a register.
    __m128 readFastLanes (__m128 delays) const noexcept { return readFastLanes (*this, *this, delays); }

    // readFast of lanes 0 and 1 from one line and lanes 2 and 3 from another: two lines pushed
    // together (one size, one write position) read in one go. Lines that differ read one by one.
    static TESK_DELAY_LANES_INLINE __m128 readFastLanes (const DelayLine& first, const DelayLine& second, __m128 delays) noexcept
    {
        const int n = (int) first.buffer.size();
        const __m128 inRange = _mm_and_ps (_mm_cmpge_ps (delays, _mm_setzero_ps()), _mm_cmplt_ps (delays, _mm_set1_ps ((float) n)));
        if (n > 0 && (int) second.buffer.size() == n && second.writeIndex == first.writeIndex
            && _mm_movemask_ps (inRange) == 15)
            return readInRangeLanes (first.buffer.data(), second.buffer.data(), n, first.writeIndex, delays);
        alignas (16) float d[4];
        _mm_store_ps (d, delays);
        return _mm_setr_ps (first.readFast (d[0]), first.readFast (d[1]), second.readFast (d[2]), second.readFast (d[3]));
    }

    // The lanes read with no test left: delays the caller has made sure lie in [0, n), on the buffers
    // of two lines (a and b, or one line twice) of n samples whose next write goes to `write`.
    static TESK_DELAY_LANES_INLINE __m128 readInRangeLanes (const float* a, const float* b, int n, int write, __m128 delays) noexcept
    {
        const __m128 size = _mm_set1_ps ((float) n);
        __m128 p = _mm_sub_ps (_mm_set1_ps ((float) write), delays);
        p = _mm_add_ps (p, _mm_and_ps (_mm_cmplt_ps (p, _mm_setzero_ps()), size));
        p = _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, size), size));
        const __m128i at = _mm_cvttps_epi32 (p);
        const __m128 frac = _mm_sub_ps (p, _mm_cvtepi32_ps (at));
        std::uint32_t index[4];
        laneIndices (at, index);
        __m128 lo, hi;
        if (_mm_movemask_ps (_mm_castsi128_ps (_mm_cmplt_epi32 (at, _mm_set1_epi32 (n - 1)))) == 15)
        {
            // No lane at the last sample: each lane's pair of neighbours in one eight-byte load.
            gatherNeighbours (a + index[0], a + index[1], b + index[2], b + index[3], lo, hi);
        }
        else
        {
            auto next = [n] (std::uint32_t i) { return (int) i + 1 < n ? i + 1 : 0u; };
            lo = _mm_setr_ps (a[index[0]], a[index[1]], b[index[2]], b[index[3]]);
            hi = _mm_setr_ps (a[next (index[0])], a[next (index[1])], b[next (index[2])], b[next (index[3])]);
        }
        return _mm_add_ps (lo, _mm_mul_ps (_mm_sub_ps (hi, lo), frac));
    }
#endif

    // 2^24 samples: beyond it a float position has no fractional part left to interpolate.
    static constexpr float maxDelay = 16777216.0f;
};

// Equal-power mix weights for a mix value m in 0 .. 1.
inline float mixDry (float m) noexcept { return std::cos (m * 1.57079632679489662f); }
inline float mixWet (float m) noexcept { return std::sin (m * 1.57079632679489662f); }

// Keeps an advancing phase in [0, 1): subtracts one cycle once it has reached 1.
inline void wrapPhase (float& phase) noexcept
{
    if (phase >= 1.0f)
        phase -= 1.0f;
}
