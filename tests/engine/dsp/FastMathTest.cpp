#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/FastMath.h"
#include "engine/dsp/SectionFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// Every 16th float bit pattern from 0 to 20, so each binade is visited densely, checked against the
// library in double precision.
TEST (FastTanh, WithinAMillionthOddMonotonicAndSaturating)
{
    double largestError = 0.0;
    float previous = 0.0f;
    bool monotonic = true, odd = true, bounded = true;
    for (std::uint32_t bits = 0;; bits += 16)
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        if (x > 20.0f)
            break;
        const float y = fastTanh (x);
        largestError = std::max (largestError, std::abs ((double) y - std::tanh ((double) x)));
        monotonic = monotonic && y >= previous;
        odd = odd && exactlyEqual (fastTanh (-x), -y);
        bounded = bounded && y <= 1.0f;
        previous = y;
    }
    EXPECT_LT (largestError, 1.0e-6);
    EXPECT_TRUE (monotonic);
    EXPECT_TRUE (odd);
    EXPECT_TRUE (bounded);

    EXPECT_EQ (fastTanh (9.0f), 1.0f);
    EXPECT_EQ (fastTanh (-1.0e30f), -1.0f);
    EXPECT_EQ (fastTanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_TRUE (std::isnan (fastTanh (std::numeric_limits<float>::quiet_NaN())));
}

namespace
{
std::uint32_t bitsOf (float f)
{
    std::uint32_t i;
    std::memcpy (&i, &f, sizeof i);
    return i;
}

// Every 256th float bit pattern of both signs (each binade densely, the branch edges of the
// curves among them) and the special values, a multiple of four of them.
std::vector<float> sweepOfFloats()
{
    std::vector<float> xs;
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 256)
    {
        float x;
        const auto b = (std::uint32_t) bits;
        std::memcpy (&x, &b, sizeof x);
        xs.push_back (x);
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : { 0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0f, -1.0f, 9.0f, -9.0f, 22.0f, -22.0f, 0.17328680f,
                     0.51986039f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max() })
        xs.push_back (x);
    while (xs.size() % 4 != 0)
        xs.push_back (0.5f);
    return xs;
}

// How many values of the sweep the four-lane form gives other bits for than the scalar form.
template <typename Lanes, typename Scalar>
size_t laneMismatches (const std::vector<float>& xs, Lanes&& lanes, Scalar&& scalar)
{
    size_t mismatches = 0;
    for (size_t i = 0; i < xs.size(); i += 4)
    {
        float four[4];
#if TESK_TANH_LANES
        _mm_storeu_ps (four, lanes (_mm_loadu_ps (xs.data() + i)));
#else
        (void) lanes;
        for (size_t j = 0; j < 4; ++j)
            four[j] = scalar (xs[i + j]);
#endif
        for (size_t j = 0; j < 4; ++j)
            mismatches += bitsOf (four[j]) != bitsOf (scalar (xs[i + j])) ? 1u : 0u;
    }
    return mismatches;
}
} // namespace

// Each four-lane form gives its scalar form's bits over the whole sweep, NaN included.
TEST (TanhLanes, GiveTheBitsOfTheirScalarForms)
{
    const std::vector<float> xs = sweepOfFloats();
#if TESK_TANH_LANES
    EXPECT_EQ (laneMismatches (xs, [] (__m128 x) { return tanhFloatLanes (x); }, tanhFloat), 0u);
    EXPECT_EQ (laneMismatches (xs, [] (__m128 x) { return fastTanhLanes (x); }, fastTanh), 0u);
#endif
}

#if TESK_TANH_LANES && TESK_AVX2_KERNELS
namespace
{
TESK_AVX2_TARGET void fastTanhEightAtATime (const std::vector<float>& xs, std::vector<float>& out)
{
    for (size_t i = 0; i + 8 <= xs.size(); i += 8)
        _mm256_storeu_ps (out.data() + i, fastTanhLanes (_mm256_loadu_ps (xs.data() + i)));
    _mm256_zeroupper();
}
} // namespace
#endif

// The eight-lane form too, where the processor has AVX2.
TEST (TanhLanes, EightLanesGiveTheBitsOfTheScalarForm)
{
#if TESK_TANH_LANES && TESK_AVX2_KERNELS
    if (laneCap() != LaneKernel::avx2)
        GTEST_SKIP() << "no AVX2 lanes here (the processor or TESK_LANES)";
    std::vector<float> xs = sweepOfFloats();
    while (xs.size() % 8 != 0)
        xs.push_back (-0.5f);
    std::vector<float> out (xs.size());
    fastTanhEightAtATime (xs, out);
    size_t mismatches = 0;
    for (size_t i = 0; i < xs.size(); ++i)
        mismatches += bitsOf (out[i]) != bitsOf (fastTanh (xs[i])) ? 1u : 0u;
    EXPECT_EQ (mismatches, 0u);
#else
    GTEST_SKIP() << "no eight-lane kernels in this build";
#endif
}

// The float tanh: within two and a half ulps of the exact value, odd, bounded, and exact at the
// special values.
TEST (TanhFloat, StaysWithinTwoAndAHalfUlpsOddAndBounded)
{
    const float inf = std::numeric_limits<float>::infinity();
    double worstUlps = 0.0;
    bool odd = true, bounded = true;
    for (const float x : sweepOfFloats())
    {
        const float y = tanhFloat (x);
        if (std::isnan (x))
        {
            bounded = bounded && std::isnan (y);
            continue;
        }
        const double exact = std::tanh ((double) x);
        const double ulp = std::nextafter (std::abs ((float) exact), inf) - std::abs ((float) exact);
        if (std::abs (exact) >= 1.0e-37)
            worstUlps = std::max (worstUlps, std::abs ((double) y - exact) / ulp);
        odd = odd && bitsOf (tanhFloat (-x)) == (bitsOf (y) ^ 0x80000000u);
        bounded = bounded && std::abs (y) <= 1.0f;
    }
    EXPECT_LT (worstUlps, 2.5);
    EXPECT_TRUE (odd);
    EXPECT_TRUE (bounded);
    EXPECT_EQ (tanhFloat (inf), 1.0f);
    EXPECT_EQ (tanhFloat (-inf), -1.0f);
    EXPECT_EQ (bitsOf (tanhFloat (-0.0f)), bitsOf (-0.0f));
}

// The block form and the sample-by-sample form give the same values, for every type with drive.
TEST (SectionFilterBlock, GivesTheSameSamplesAsProcessingOneByOne)
{
    for (int type : { filterLp24, filterLp12, filterBandPass, filterHighPass, filterNotch })
    {
        SectionFilter one, block;
        setupSectionFilter (one, type, 1200.0f, 0.7f, 0.8f, 48000.0f);
        block = one;
        std::vector<float> x (32);
        std::uint32_t seed = 99;
        for (auto& v : x)
        {
            seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
            v = (float) seed / 4294967296.0f - 0.5f;
        }
        std::vector<float> expected = x;
        for (auto& v : expected)
            v = one.process (v);
        block.processBlock (x.data(), (int) x.size());
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (x[i], expected[i]) << "type " << type << " sample " << i;
    }
}

namespace
{
std::vector<LaneKernel> availableKernels()
{
    std::vector<LaneKernel> kernels;
    for (auto kernel : { LaneKernel::scalar, LaneKernel::sse2, LaneKernel::avx2 })
        if (filterLaneKernelAvailable (kernel))
            kernels.push_back (kernel);
    return kernels;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

// The block saturation gives saturate()'s very values on every kernel: at the fit's clamp, at the
// hard limits, beyond them, on infinities, NaN, zeros of both signs and denormals, through the
// vector part and the tail of a block, and over blocks longer than the lanes take at once.
TEST (SectionFilterBlock, SaturatesAsOneByOneOnEveryKernel)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<float> input { 0.0f, -0.0f, tiny, -tiny, 1.0e-30f, 0.3f, -0.7f, 1.0f, 2.5f, -3.1f,
                               7.9053f, 7.9054f, -7.9054f, 8.99f, -8.99f, 9.0f, -9.0f, 9.01f, -9.01f,
                               1.0e30f, -1.0e30f, inf, -inf, nan, -nan };
    const auto fitLimit = (float) FastTanhFit::limit;
    for (float edge : { std::nextafter (fitLimit, 0.0f), fitLimit, std::nextafter (fitLimit, 9.0f),
                        std::nextafter (9.0f, 0.0f) })
    {
        input.push_back (edge);
        input.push_back (-edge);
    }
    std::uint32_t seed = 5;
    while (input.size() < 200)
    {
        seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
        input.push_back (((float) seed / 4294967296.0f - 0.5f) * 6.0f);
    }

    struct Drive { float gain, root; };
    for (const Drive drive : { Drive { 1.0f, 1.0f }, Drive { 3.4f, std::sqrt (3.4f) }, Drive { 7.0f, std::sqrt (7.0f) } })
        for (auto kernel : availableKernels())
            for (int n : { 200, 61, 8, 7, 1 })
            {
                std::vector<float> x (input.begin(), input.begin() + n);
                saturateBlock (kernel, x.data(), n, drive.gain, drive.root);
                for (int i = 0; i < n; ++i)
                {
                    const float expected = fastTanh (drive.gain * input[(size_t) i]) / drive.root;
                    ASSERT_TRUE (sameBits (x[(size_t) i], expected))
                        << "kernel " << (int) kernel << " gain " << drive.gain << " n " << n << " input "
                        << input[(size_t) i] << ": " << x[(size_t) i] << " against " << expected;
                }
            }
}

// Filters side by side give each filter's own samples, as it gives them sample by sample, and leave
// each filter as its own run would: on every kernel, for every type, with drive on all lanes, none
// or some, for lane counts around the vector widths, and sub-blocks that fill vectors or not.
TEST (SectionFilterLanes, GiveWhatEachFilterGivesAlone)
{
    constexpr int maxLanes = 40, maxSamples = 64;
    enum Drives { none, all, some };
    for (auto kernel : availableKernels())
        for (int type : { filterLp24, filterLp12, filterBandPass, filterHighPass, filterNotch, filterVowel })
            for (Drives drives : { none, all, some })
                for (int lanes : { 1, 2, 3, 4, 5, 8, 9, 13, 16, 17, 40 })
                    for (int n : { 32, 13, 1, 64 })
                    {
                        std::vector<SectionFilter> together ((size_t) lanes), alone ((size_t) lanes);
                        static float x[maxLanes][maxSamples], expected[maxLanes][maxSamples];
                        std::uint32_t seed = 7u + (std::uint32_t) lanes;
                        for (int l = 0; l < lanes; ++l)
                        {
                            const float drive = drives == all || (drives == some && l % 3 != 1) ? 0.6f : 0.0f;
                            setupSectionFilter (together[(size_t) l], type, 300.0f + 400.0f * (float) l,
                                                0.025f * (float) l, drive, 48000.0f);
                            alone[(size_t) l] = together[(size_t) l];
                        }
                        // Run twice, so the second run starts from the states the first left.
                        for (int pass = 0; pass < 2; ++pass)
                        {
                            SectionFilter* filters[maxLanes];
                            float* samples[maxLanes];
                            for (int l = 0; l < lanes; ++l)
                            {
                                for (int i = 0; i < n; ++i)
                                {
                                    seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
                                    x[l][i] = expected[l][i] = (float) seed / 4294967296.0f - 0.5f;
                                }
                                filters[l] = &together[(size_t) l];
                                samples[l] = x[l];
                            }
                            processFilterLanes (kernel, filters, samples, lanes, n);
                            for (int l = 0; l < lanes; ++l)
                            {
                                auto& one = alone[(size_t) l];
                                const auto& all = together[(size_t) l];
                                for (int i = 0; i < n; ++i)
                                {
                                    expected[l][i] = one.process (expected[l][i]);
                                    ASSERT_EQ (x[l][i], expected[l][i])
                                        << "kernel " << (int) kernel << " type " << type << " drives " << drives
                                        << " lanes " << lanes << " n " << n << " lane " << l << " sample " << i;
                                }
                                for (auto stage : { &SectionFilter::stage1, &SectionFilter::stage2 })
                                {
                                    const SvfStage& a = all.*stage;
                                    const SvfStage& b = one.*stage;
                                    ASSERT_TRUE (exactlyEqual (a.ic1eq, b.ic1eq) && exactlyEqual (a.ic2eq, b.ic2eq) && exactlyEqual (a.low, b.low)
                                                 && exactlyEqual (a.band, b.band) && exactlyEqual (a.high, b.high))
                                        << "kernel " << (int) kernel << " type " << type << " lanes " << lanes
                                        << " n " << n << " lane " << l;
                                }
                            }
                        }
                    }
}
