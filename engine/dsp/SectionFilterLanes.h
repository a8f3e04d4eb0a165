// The section filter's lane kernels, written once over a lane type L (SectionFilter.cpp's Sse2 or
// Avx2): the saturation's fit and the state-variable stages on a vector of lanes, the sub-blocks
// turned sample-major and back. SectionFilter.cpp includes this once per width, inside a namespace
// of its own and, for AVX2, inside the region built for it; so it has no include guard and
// includes nothing itself.

// fastTanh's value from its fit's limit on, where the fit is held at the limit (a float, exactly).
constexpr float tanhAtFitLimit = fastTanh ((float) FastTanhFit::limit);

// fastTanh (gain x) / root over a block. The fit runs unclamped and the values from the limit on
// are put in afterwards (NaN fails the comparisons and comes through the fit as it came). Four
// passes (the input widened, the fit's numerator, the quotient, its limits), each a short chain
// of operations per vector: one pass of long chains would keep the scheduler waiting on them.
template <class L>
TESK_LANE_INLINE void saturateRun (float* x, int n, float gain, float root) noexcept
{
    using namespace FastTanhFit;
    using D = typename L::D;
    constexpr std::size_t halves = 2 * (maxLaneSamples / L::width);
    D a[halves], a2[halves], num[halves];
    const auto g = L::set (gain), r = L::set (root);
    const int vectors = n / L::width;

    for (int v = 0; v < vectors; ++v)
    {
        const auto in = L::mul (g, L::load (x + v * L::width));
        a[2 * v] = L::lower (in);
        a[2 * v + 1] = L::upper (in);
    }
    for (int h = 0; h < 2 * vectors; ++h)
    {
        a2[h] = L::mul (a[h], a[h]);
        auto p = L::setDouble (numerator[0]);
        for (int i = 1; i < numeratorTerms; ++i)
            p = L::add (L::mul (p, a2[h]), L::setDouble (numerator[i]));
        num[h] = L::mul (a[h], p);
    }
    for (int h = 0; h < 2 * vectors; ++h)
    {
        auto q = L::setDouble (denominator[0]);
        for (int i = 1; i < denominatorTerms; ++i)
            q = L::add (L::mul (q, a2[h]), L::setDouble (denominator[i]));
        num[h] = L::div (num[h], q);
    }
    const auto fitLimit = L::set ((float) limit), hardLimit = L::set (9.0f);
    const auto held = L::set (tanhAtFitLimit), one = L::set (1.0f);
    for (int v = 0; v < vectors; ++v)
    {
        float* at = x + v * L::width;
        const auto in = L::mul (g, L::load (at));
        const auto size = L::magnitude (in);
        const auto beyond = L::withSignOf (L::select (L::atLeast (size, hardLimit), one, held), in);
        const auto y = L::select (L::atLeast (size, fitLimit), beyond, L::join (num[2 * v], num[2 * v + 1]));
        L::store (at, L::div (y, r));
    }
    for (int i = vectors * L::width; i < n; ++i)
        x[i] = saturateOne (x[i], gain, root);
}

template <class L>
TESK_LANE_INLINE void saturateLanes (float* x, int n, float gain, float root) noexcept
{
    for (int done = 0; done < n; done += maxLaneSamples)
        saturateRun<L> (x + done, std::min (maxLaneSamples, n - done), gain, root);
}

// One state-variable stage on a vector of lanes: svfTick's operations. Twice a value is written as
// its sum with itself, the same exact result with a shorter wait. Only the last sample's input and
// outputs are kept for the stage's record (its high-pass output is worked out from them once), so
// that the samples before it need no registers for them.
template <class L>
struct StageLanes
{
    using F = typename L::F;
    F a1, a2, a3, k, ic1, ic2;
    F x, band, low;

    struct Outputs
    {
        F band, low;
    };

    template <bool last>
    TESK_LANE_INLINE Outputs tick (F in) noexcept
    {
        const F u = L::sub (in, ic2);
        const F bp = L::add (L::mul (a1, ic1), L::mul (a2, u));
        const F lp = L::add (L::add (ic2, L::mul (a2, ic1)), L::mul (a3, u));
        ic1 = L::sub (L::add (bp, bp), ic1);
        ic2 = L::sub (L::add (lp, lp), ic2);
        if constexpr (last)
        {
            x = in;
            band = bp;
            low = lp;
        }
        return { bp, lp };
    }

    TESK_LANE_INLINE F high (F in, const Outputs& y) const noexcept
    {
        return L::sub (L::sub (in, L::mul (k, y.band)), y.low);
    }
    TESK_LANE_INLINE F high() const noexcept { return high (x, { band, low }); }
};

template <class L, int groups, int type, bool last>
TESK_LANE_INLINE void stepStages (StageLanes<L>* a, StageLanes<L>* b, float* row) noexcept
{
    for (int g = 0; g < groups; ++g)
    {
        float* lanes = row + g * L::width;
        const auto x = L::load (lanes);
        const auto y = a[g].template tick<last> (x);
        if constexpr (type == filterLp24)
            L::store (lanes, b[g].template tick<last> (y.low).low);
        else if constexpr (type == filterLp12)
            L::store (lanes, y.low);
        else if constexpr (type == filterBandPass)
            L::store (lanes, y.band);
        else if constexpr (type == filterHighPass)
            L::store (lanes, a[g].high (x, y));
        else if constexpr (type == filterNotch)
            L::store (lanes, L::add (y.low, a[g].high (x, y)));
        // any other type leaves its input as it came
    }
}

template <class L, int groups, int type>
TESK_LANE_INLINE void runStages (StageLanes<L>* a, StageLanes<L>* b, float* rows, int n) noexcept
{
    constexpr int stride = L::width * groups;
    for (int i = 0; i < n - 1; ++i)
        stepStages<L, groups, type, false> (a, b, rows + i * stride);
    stepStages<L, groups, type, true> (a, b, rows + (n - 1) * stride);
}

// A stage record read and written as floats in place, eight at a time from k or from a1 (see
// filterChunk).
static_assert (sizeof (SvfStage) == 10 * sizeof (float), "a stage record is ten floats");
static_assert (offsetof (SvfStage, k) == 1 * sizeof (float) && offsetof (SvfStage, a1) == 2 * sizeof (float)
                   && offsetof (SvfStage, a2) == 3 * sizeof (float) && offsetof (SvfStage, a3) == 4 * sizeof (float)
                   && offsetof (SvfStage, ic1eq) == 5 * sizeof (float) && offsetof (SvfStage, ic2eq) == 6 * sizeof (float)
                   && offsetof (SvfStage, low) == 7 * sizeof (float) && offsetof (SvfStage, band) == 8 * sizeof (float)
                   && offsetof (SvfStage, high) == 9 * sizeof (float),
               "the stage record's floats in the order the lanes read them");
constexpr int recordRun = 8;
constexpr int recordFromK = 1;
constexpr int recordFromA1 = 2;

// The lanes' sub-blocks turned sample-major into rows of width x groups (intoRows), or back: runs
// of width samples by transposes, the last few one by one.
template <class L, int groups>
TESK_LANE_INLINE void turnRows (float* const* lanePointers, float* rows, int n, bool intoRows) noexcept
{
    constexpr int width = L::width, stride = width * groups;
    int i = 0;
    for (; i + width <= n; i += width)
        for (int g = 0; g < groups; ++g)
        {
            float* lanesAt[(std::size_t) width];
            float* rowsAt[(std::size_t) width];
            for (int r = 0; r < width; ++r)
            {
                lanesAt[r] = lanePointers[g * width + r] + i;
                rowsAt[r] = rows + (i + r) * stride + g * width;
            }
            if (intoRows)
                L::transpose (lanesAt, rowsAt);
            else
                L::transpose (rowsAt, lanesAt);
        }
    for (; i < n; ++i)
        for (int l = 0; l < stride; ++l)
        {
            float& value = rows[i * stride + l];
            if (intoRows)
                value = lanePointers[l][i];
            else
                lanePointers[l][i] = value;
        }
}

// The stages' records go in and out turned like the samples: a record's floats from k on are k,
// a1, a2, a3, ic1eq, ic2eq, low, band (what the run needs), and from a1 to its end a1, a2, a3 and
// the five it leaves (the coefficients written back as they were). Missing lanes use a spare.
struct StageRecords
{
    SectionFilter* const* filters;
    int lanes;
    SvfStage SectionFilter::*which;
    SvfStage* spare;

    TESK_LANE_INLINE float* at (int l, int from) const noexcept
    {
        return reinterpret_cast<float*> (l < lanes ? &(filters[l]->*which) : spare) + from;
    }
};

template <class L, int groups>
TESK_LANE_INLINE void gatherStages (StageLanes<L>* stages, const StageRecords& records) noexcept
{
    constexpr int width = L::width;
    for (int g = 0; g < groups; ++g)
    {
        alignas (32) float fields[recordRun][(std::size_t) width];
        for (int block = 0; block < recordRun / width; ++block)
        {
            float* from[(std::size_t) width];
            float* to[(std::size_t) width];
            for (int r = 0; r < width; ++r)
            {
                from[r] = records.at (g * width + r, recordFromK + block * width);
                to[r] = fields[block * width + r];
            }
            L::transpose (from, to);
        }
        auto& st = stages[g];
        st.k = L::load (fields[0]);
        st.a1 = L::load (fields[1]);
        st.a2 = L::load (fields[2]);
        st.a3 = L::load (fields[3]);
        st.ic1 = L::load (fields[4]);
        st.ic2 = L::load (fields[5]);
    }
}

template <class L, int groups>
TESK_LANE_INLINE void scatterStages (const StageLanes<L>* stages, const StageRecords& records) noexcept
{
    constexpr int width = L::width;
    for (int g = 0; g < groups; ++g)
    {
        alignas (32) float fields[recordRun][(std::size_t) width];
        const auto& st = stages[g];
        L::store (fields[0], st.a1);
        L::store (fields[1], st.a2);
        L::store (fields[2], st.a3);
        L::store (fields[3], st.ic1);
        L::store (fields[4], st.ic2);
        L::store (fields[5], st.low);
        L::store (fields[6], st.band);
        L::store (fields[7], st.high());
        for (int block = 0; block < recordRun / width; ++block)
        {
            float* from[(std::size_t) width];
            float* to[(std::size_t) width];
            for (int r = 0; r < width; ++r)
            {
                from[r] = fields[block * width + r];
                to[r] = records.at (g * width + r, recordFromA1 + block * width);
            }
            L::transpose (from, to);
        }
    }
}

// Up to width x groups filters of one type: their sub-blocks turned sample-major, the stages run
// on all lanes at once, then turned back. Missing lanes run on zeros. Every step is inlined here,
// so that the eight-lane entry point's instruction set covers all of them.
template <class L, int groups>
TESK_LANE_INLINE void filterChunk (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
    constexpr int stride = L::width * groups;
    const int type = filters[0]->type;

    alignas (32) float spare[maxLaneSamples] {};
    float* lanePointers[(std::size_t) stride];
    for (int l = 0; l < stride; ++l)
        lanePointers[l] = l < lanes ? samples[l] : spare;

    alignas (32) float rows[(std::size_t) (maxLaneSamples * stride)];
    StageLanes<L> a[(std::size_t) groups], b[(std::size_t) groups];
    SvfStage spareStage;
    const StageRecords first { filters, lanes, &SectionFilter::stage1, &spareStage };
    const StageRecords second { filters, lanes, &SectionFilter::stage2, &spareStage };

    turnRows<L, groups> (lanePointers, rows, n, true);
    gatherStages<L, groups> (a, first);
    if (type == filterLp24)
        gatherStages<L, groups> (b, second);
    switch (type)
    {
        case filterLp24:     runStages<L, groups, filterLp24> (a, b, rows, n); break;
        case filterLp12:     runStages<L, groups, filterLp12> (a, b, rows, n); break;
        case filterBandPass: runStages<L, groups, filterBandPass> (a, b, rows, n); break;
        case filterHighPass: runStages<L, groups, filterHighPass> (a, b, rows, n); break;
        case filterNotch:    runStages<L, groups, filterNotch> (a, b, rows, n); break;
        default:             runStages<L, groups, -1> (a, b, rows, n); break;
    }
    scatterStages<L, groups> (a, first);
    if (type == filterLp24)
        scatterStages<L, groups> (b, second);
    turnRows<L, groups> (lanePointers, rows, n, false);
}

// Saturation lane by lane, then the filters several vectors at a time.
template <class L>
TESK_LANE_INLINE void filterLanes (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
    for (int l = 0; l < lanes; ++l)
        if (filters[l]->drives())
            saturateLanes<L> (samples[l], n, filters[l]->driveGain, filters[l]->driveRoot);

    // As many vectors side by side as the gathered lanes fill: four of four lanes, or two of eight
    // (more of eight would not stay in the registers).
    constexpr int most = FilterLanes::width / L::width;
    static_assert (most == 2 || most == 4, "one, two or four vectors at a time");
    for (int first = 0; first < lanes; first += most * L::width)
    {
        const int count = std::min (most * L::width, lanes - first);
        if (count > 2 * L::width)
            filterChunk<L, most> (filters + first, samples + first, count, n);
        else if (count > L::width)
            filterChunk<L, 2> (filters + first, samples + first, count, n);
        else
            filterChunk<L, 1> (filters + first, samples + first, count, n);
    }
}
