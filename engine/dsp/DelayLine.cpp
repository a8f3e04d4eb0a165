#include "engine/dsp/DelayLine.h"

#include <algorithm>

namespace
{
// The lines' reads of interpolatedRun: Lines is one or two.
template <int Lines>
void interpolatedRuns (const float* const* lines, int size, int write, float delay, float* const* outs, int n) noexcept
{
    int k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    if (size > 4 && fourLanesRun())
    {
        // The positions of four samples in lanes, as interpolated() finds each: where no lane wraps
        // and their indices follow one another, each line's neighbours come in two loads.
        const __m128 sizeF = _mm_set1_ps ((float) size);
        const __m128 delays = _mm_set1_ps (delay);
        const __m128i steps = _mm_setr_epi32 (0, 1, 2, 3);
        const __m128i sizes = _mm_set1_epi32 (size);
        for (; k + 4 <= n; k += 4)
        {
            __m128i w = _mm_add_epi32 (_mm_set1_epi32 (write), steps);
            w = _mm_sub_epi32 (w, _mm_andnot_si128 (_mm_cmplt_epi32 (w, sizes), sizes));
            // p + 0 and p - 0 are p: w - d is never -0 for a delay above 0, and a delay of 0 gives w.
            __m128 p = _mm_sub_ps (_mm_cvtepi32_ps (w), delays);
            p = _mm_add_ps (p, _mm_and_ps (_mm_cmplt_ps (p, _mm_setzero_ps()), sizeF));
            p = _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, sizeF), sizeF));
            const __m128i at = _mm_cvttps_epi32 (p);
            const __m128 frac = _mm_sub_ps (p, _mm_cvtepi32_ps (at));
            const int first = _mm_cvtsi128_si32 (at);
            const bool runOn = _mm_movemask_epi8 (_mm_cmpeq_epi32 (at, _mm_add_epi32 (_mm_set1_epi32 (first), steps))) == 0xffff
                               && first + 4 < size;
            for (int j = 0; j < Lines; ++j)
            {
                const float* line = lines[j];
                __m128 a, b;
                if (runOn)
                {
                    a = _mm_loadu_ps (line + first);
                    b = _mm_loadu_ps (line + first + 1);
                }
                else
                {
                    alignas (16) std::int32_t index[4];
                    _mm_store_si128 (reinterpret_cast<__m128i*> (index), at);
                    auto after = [size] (std::int32_t i) { return i + 1 < size ? i + 1 : 0; };
                    a = _mm_setr_ps (line[index[0]], line[index[1]], line[index[2]], line[index[3]]);
                    b = _mm_setr_ps (line[after (index[0])], line[after (index[1])], line[after (index[2])], line[after (index[3])]);
                }
                _mm_storeu_ps (outs[j] + k, _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac)));
            }
            write = write + 4 >= size ? write + 4 - size : write + 4;
        }
    }
#endif
    for (; k < n; ++k)
    {
        for (int j = 0; j < Lines; ++j)
            outs[j][k] = DelayLine::interpolated (lines[j], size, write, delay);
        write = write + 1 >= size ? 0 : write + 1;
    }
}

// The stretch of a ring of `size` samples that starts at `start` (in the ring) and holds `length`
// (at most `size`) samples, as up to two runs [from, to) of the buffer; returns how many.
int bufferRuns (int start, int length, int size, int (*runs)[2]) noexcept
{
    if (length <= 0)
        return 0;
    runs[0][0] = start;
    runs[0][1] = std::min (size, start + length);
    if (start + length <= size)
        return 1;
    runs[1][0] = 0;
    runs[1][1] = start + length - size;
    return 2;
}

// Zeros the samples of the stretch from `start` that a clearing has yet to reach (from clearedUpTo
// on), but for those pushed since the line woke: they lie behind the write position.
void zeroUncleared (DelayLine& line, int start, int length) noexcept
{
    const int size = line.capacity();
    int stretch[2][2], notPushed[2][2];
    const int stretchRuns = bufferRuns (start, length, size, stretch);
    const int notPushedRuns = bufferRuns (line.writeIndex, size - std::max (0, line.pushedAwake), size, notPushed);
    for (int i = 0; i < stretchRuns; ++i)
        for (int j = 0; j < notPushedRuns; ++j)
        {
            const int from = std::max ({ stretch[i][0], notPushed[j][0], (int) line.clearedUpTo });
            const int to = std::min (stretch[i][1], notPushed[j][1]);
            if (from < to)
                std::fill (line.buffer.begin() + from, line.buffer.begin() + to, 0.0f);
        }
}
} // namespace

void DelayLine::resize (int n)
{
    buffer.assign ((size_t) std::max (0, n), 0.0f);
    writeIndex = 0;
    clearedUpTo = pushedAwake = -1;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    clearedUpTo = pushedAwake = -1;
}

bool DelayLine::clearSome (int n) noexcept
{
    if (clearedUpTo < 0)
        return true;
    const int size = capacity();
    const int end = clearedUpTo + std::clamp (n, 0, size - clearedUpTo);
    zeroUncleared (*this, clearedUpTo, end - clearedUpTo);
    clearedUpTo = end;
    if (clearedUpTo >= size)
        clearedUpTo = pushedAwake = -1;
    return clearedUpTo < 0;
}

void DelayLine::finishClearing() noexcept
{
    if (clearedUpTo < 0)
        return;
    zeroUncleared (*this, 0, capacity());
    clearedUpTo = pushedAwake = -1;
}

void DelayLine::clearAhead (float nearest, float farthest, int count, int piece) noexcept
{
    if (clearedUpTo < 0)
        return;
    const int size = capacity();
    pushedAwake = std::max (0, pushedAwake);
    // A read at d behind the write position takes the samples at floor (position - d) and the one
    // after; the margins cover the rounding of that position in float, and a read after its push.
    if (nearest >= 0.0f && farthest >= nearest && farthest < (float) size)
    {
        const int back = (int) std::ceil (farthest) + 2;
        const long long reach = (long long) count + back - (long long) std::floor (nearest) + 3;
        zeroUncleared (*this, ((writeIndex - back) % size + size) % size, (int) std::min<long long> (reach, size));
    }
    else
        zeroUncleared (*this, 0, size);   // reads that could lie anywhere
    if (clearSome (piece))
        return;
    pushedAwake = (int) std::min<long long> ((long long) pushedAwake + std::max (0, count), size);
    if (pushedAwake >= size)
        clearedUpTo = pushedAwake = -1;
}

void DelayLine::pushThenRead (const float* in, float* out, int n, float delay) noexcept
{
    const int size = capacity();
    if (! (delay >= 0.0f && delay < (float) size))
    {
        for (int k = 0; k < n; ++k)
        {
            push (in[k]);
            out[k] = readFast (delay);
        }
        return;
    }
    float* line = buffer.data();
    int write = writeIndex;
    // Where no read of the run reaches a sample the run pushes (a margin of a sample either side
    // for the rounding of the position), the pushes may go first and the reads follow in one run.
    if (delay >= (float) (n + 3) && delay + (float) (n + 3) <= (float) size)
    {
        pushBlock (in, n);
        interpolatedRun (line, size, write + 1 < size ? write + 1 : 0, delay, out, n);
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        line[write] = in[k];
        if (++write >= size)
            write = 0;
        out[k] = interpolated (line, size, write, delay);
    }
    writeIndex = write;
}

void DelayLine::pushBlock (const float* x, int n) noexcept
{
    const int size = capacity();
    if (size == 0)
        return;
    int write = writeIndex;
    while (n > 0)
    {
        const int run = std::min (n, size - write);
        std::copy_n (x, run, buffer.data() + write);
        x += run;
        n -= run;
        write = write + run >= size ? 0 : write + run;
    }
    writeIndex = write;
}

void DelayLine::interpolatedRun (const float* line, int size, int write, float delay, float* out, int n) noexcept
{
    const float* lines[1] = { line };
    float* outs[1] = { out };
    interpolatedRuns<1> (lines, size, write, delay, outs, n);
}

void DelayLine::interpolatedRun (const float* lineA, const float* lineB, int size, int write, float delay, float* outA,
                                 float* outB, int n) noexcept
{
    const float* lines[2] = { lineA, lineB };
    float* outs[2] = { outA, outB };
    interpolatedRuns<2> (lines, size, write, delay, outs, n);
}
