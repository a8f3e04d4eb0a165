#include "engine/dsp/SectionFilter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_FILTER_LANES 1
#else
 #define TESK_FILTER_LANES 0
#endif

void setupSectionFilter (SectionFilter& filter, int type, float cutoffHz, float resonance, float drive,
                         float sampleRate) noexcept
{
    const SectionFilter::Inputs inputs { type, cutoffHz, resonance, drive, sampleRate };
    const auto& last = filter.inputs;
    if (inputs.type == last.type && inputs.cutoff == last.cutoff && inputs.resonance == last.resonance
        && inputs.drive == last.drive && inputs.sampleRate == last.sampleRate)
        return;
    filter.inputs = inputs;

    filter.type = type;
    filter.drive = drive;
    filter.driveGain = 1.0f + 6.0f * drive;
    filter.driveRoot = std::sqrt (filter.driveGain);

    const float q = resonance * resonance * 24.0f + 0.5f;
    // Two stages in series: a lower Q per stage keeps the combined peak in line with one stage.
    const float stageQ = (type == filterLp24) ? 0.9f * std::sqrt (q) : q;

    // Written so that a NaN cutoff lands on the upper limit rather than passing through.
    const float upper = 0.45f * sampleRate;
    const float limited = cutoffHz < upper ? cutoffHz : upper;
    const float fc = std::max (10.0f, limited);
    const float g = std::tan (3.14159265358979f * fc / sampleRate);
    const float k = 1.0f / std::max (0.3f, stageQ);

    setSvfCoefficients (filter.stage1, g, k);
    if (type == filterLp24)
        setSvfCoefficients (filter.stage2, g, k);
}

#if TESK_FILTER_LANES
namespace
{
struct StageLanes
{
    __m128 a1, a2, a3, k, ic1, ic2, low, band, high;

    static float get (const SvfStage& s, int field) noexcept
    {
        switch (field)
        {
            case 0: return s.a1;
            case 1: return s.a2;
            case 2: return s.a3;
            case 3: return s.k;
            case 4: return s.ic1eq;
            default: return s.ic2eq;
        }
    }

    StageLanes (const SvfStage* const* stages, int lanes) noexcept
    {
        alignas (16) float v[6][4] {};
        for (int l = 0; l < lanes; ++l)
            for (int f = 0; f < 6; ++f)
                v[f][l] = get (*stages[l], f);
        a1 = _mm_load_ps (v[0]);
        a2 = _mm_load_ps (v[1]);
        a3 = _mm_load_ps (v[2]);
        k = _mm_load_ps (v[3]);
        ic1 = _mm_load_ps (v[4]);
        ic2 = _mm_load_ps (v[5]);
        low = band = high = _mm_setzero_ps();
    }

    void store (SvfStage* const* stages, int lanes) const noexcept
    {
        alignas (16) float v[5][4];
        _mm_store_ps (v[0], ic1);
        _mm_store_ps (v[1], ic2);
        _mm_store_ps (v[2], low);
        _mm_store_ps (v[3], band);
        _mm_store_ps (v[4], high);
        for (int l = 0; l < lanes; ++l)
        {
            stages[l]->ic1eq = v[0][l];
            stages[l]->ic2eq = v[1][l];
            stages[l]->low = v[2][l];
            stages[l]->band = v[3][l];
            stages[l]->high = v[4][l];
        }
    }

    // svfTick on four lanes.
    void tick (__m128 x) noexcept
    {
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 u = _mm_sub_ps (x, ic2);
        const __m128 bp = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, u));
        const __m128 lp = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, u));
        ic1 = _mm_sub_ps (_mm_mul_ps (two, bp), ic1);
        ic2 = _mm_sub_ps (_mm_mul_ps (two, lp), ic2);
        band = bp;
        low = lp;
        high = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, bp)), lp);
    }
};
} // namespace
#endif

void processFilterLanes (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
#if TESK_FILTER_LANES
    constexpr int maxSamples = 64;
    const int type = lanes > 0 ? filters[0]->type : filterLp24;
    bool alike = lanes >= 2 && lanes <= 4 && n > 0 && n <= maxSamples;
    for (int l = 1; l < lanes && alike; ++l)
        alike = filters[l]->type == type && filters[l]->drive == filters[0]->drive;
    if (alike)
    {
        for (int l = 0; l < lanes; ++l)
            if (filters[l]->drives())
                for (int i = 0; i < n; ++i)
                    samples[l][i] = filters[l]->saturate (samples[l][i]);

        // Sample-major copies of the lanes: lane l of row i is sample i of filter l.
        alignas (16) float rows[maxSamples][4] {};
        for (int l = 0; l < lanes; ++l)
            for (int i = 0; i < n; ++i)
                rows[i][l] = samples[l][i];

        const SvfStage* firstStages[4];
        const SvfStage* secondStages[4];
        for (int l = 0; l < lanes; ++l)
        {
            firstStages[l] = &filters[l]->stage1;
            secondStages[l] = &filters[l]->stage2;
        }
        StageLanes a (firstStages, lanes);
        StageLanes b (secondStages, lanes);
        for (int i = 0; i < n; ++i)
        {
            const __m128 x = _mm_load_ps (rows[i]);
            a.tick (x);
            __m128 y;
            switch (type)
            {
                case filterLp24:     b.tick (a.low); y = b.low; break;
                case filterLp12:     y = a.low; break;
                case filterBandPass: y = a.band; break;
                case filterHighPass: y = a.high; break;
                case filterNotch:    y = _mm_add_ps (a.low, a.high); break;
                default:             y = x; break;
            }
            _mm_store_ps (rows[i], y);
        }

        SvfStage* firstOut[4];
        SvfStage* secondOut[4];
        for (int l = 0; l < lanes; ++l)
        {
            firstOut[l] = &filters[l]->stage1;
            secondOut[l] = &filters[l]->stage2;
        }
        a.store (firstOut, lanes);
        if (type == filterLp24)
            b.store (secondOut, lanes);
        for (int l = 0; l < lanes; ++l)
            for (int i = 0; i < n; ++i)
                samples[l][i] = rows[i][l];
        return;
    }
#endif
    for (int l = 0; l < lanes; ++l)
        filters[l]->processBlock (samples[l], n);
}
