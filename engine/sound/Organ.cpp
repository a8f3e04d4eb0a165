#include "engine/Engine.h"

#include "engine/dsp/Silence.h"
#include "engine/dsp/SineTable.h"
#include "engine/sound/Tonewheels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_ORGAN_SSE2 1
#else
 #define TESK_ORGAN_SSE2 0
#endif

namespace
{
constexpr float outputGain = 0.026f;
constexpr float percussionGain = 4.0f;
constexpr float clickGain = 6.0f;
constexpr float audibleLevel = 1.0e-4f;   // percussion and click stop below this

// Drawbar setting 1 .. 8 in steps of 3 dB, 8 at full level; setting 0 is silent.
const std::array<float, 9> drawbarLevels = []
{
    std::array<float, 9> levels {};
    for (int setting = 1; setting <= 8; ++setting)
        levels[(size_t) setting] = std::pow (10.0f, (float) (setting - 8) * 3.0f / 20.0f);
    return levels;
}();

// Scanner depth in milliseconds per mode: Off, V1, V2, V3, C1, C2, C3.
constexpr std::array<float, 7> scannerDepthMs { 0.0f, 0.25f, 0.5f, 0.9f, 0.25f, 0.5f, 0.9f };
constexpr float scannerRateHz = 6.9f;
constexpr float scannerBaseMs = 1.2f;

using SubBlock = std::array<float, Engine::subBlockSize>;

// One sample of every wheel: phase += increment, less one cycle once it has reached 1. The vector
// path subtracts 1 or 0 (p - 0 is p exactly), so both paths give the same phases.
void advanceWheels (double* phase, const double* increment, int count) noexcept
{
    int w = 0;
#if TESK_ORGAN_SSE2
    const __m128d one = _mm_set1_pd (1.0);
    for (; w + 2 <= count; w += 2)
    {
        __m128d p = _mm_add_pd (_mm_loadu_pd (phase + w), _mm_loadu_pd (increment + w));
        p = _mm_sub_pd (p, _mm_and_pd (_mm_cmpge_pd (p, one), one));
        _mm_storeu_pd (phase + w, p);
    }
#endif
    for (; w < count; ++w)
    {
        const double p = phase[w] + increment[w];
        phase[w] = p >= 1.0 ? p - 1.0 : p;
    }
}

// Every wheel n samples on in one step: the same phases as n single steps but for the last bits
// of their double precision.
void leapWheels (double* phase, const double* increment, int count, int n) noexcept
{
    for (int w = 0; w < count; ++w)
    {
        const double p = phase[w] + (double) n * increment[w];
        phase[w] = p - std::floor (p);
    }
}
} // namespace

void Engine::renderOrgan (int numSamples) noexcept
{
    auto& chain = chains[EngineSection::organ];
    float* out = chain.left.data();
    const int n = std::clamp (numSamples, 0, std::min (subBlockSize, (int) chain.left.size()));
    std::fill_n (out, n, 0.0f);

    const auto& organ = settings.sections[EngineSection::organ];
    const float sr = (float) sampleRate;
    const auto& table = sineTable();

    const std::array<int, Tonewheels::numDrawbars> bars { settings.org_bar1, settings.org_bar2, settings.org_bar3,
                                                          settings.org_bar4, settings.org_bar5, settings.org_bar6,
                                                          settings.org_bar7, settings.org_bar8, settings.org_bar9 };
    std::array<float, Tonewheels::numDrawbars> level {};
    for (size_t b = 0; b < bars.size(); ++b)
        level[b] = drawbarLevels[(size_t) std::clamp (bars[b], 0, 8)];
    if (settings.org_perc)
    {
        level[8] = 0.0f;   // percussion takes the ninth drawbar
        if (! settings.org_percsoft)
            for (auto& l : level)
                l *= 0.708f;
    }

    // The drawbars that sound, in panel order (the order their terms are summed in).
    std::array<int, Tonewheels::numDrawbars> soundingBars {};
    int numSoundingBars = 0;
    for (int b = 0; b < Tonewheels::numDrawbars; ++b)
        if (level[(size_t) b] > 0.0f)
            soundingBars[(size_t) numSoundingBars++] = b;

    percussionWindow = std::max (0, percussionWindow - n);

    const float percussionDecay = std::exp (-1.0f / (sr * (settings.org_percfast ? 0.18f : 0.7f)));
    const float clickDecay = std::exp (-1.0f / (sr * 0.0015f));
    const bool polyFilter = organ.fmode == FilterMode::poly && organ.ftype != filterVowel;
    const float leak = settings.org_leak * 0.03f;
    const int percussionOffset = settings.org_perc3 ? Tonewheels::percussionThirdOffset
                                                    : Tonewheels::percussionSecondOffset;

    // The sounding keys in ascending order, and the wheels they need this sub-block.
    std::array<int, numKeys> sounding {};
    int numSounding = 0;
    std::array<bool, Tonewheels::count> wheelUsed {};
    for (int k = 0; k < numKeys; ++k)
    {
        auto& key = keyVoices[(size_t) k];
        if (key.organEnvelope.state == Envelope::idle)
            continue;
        sounding[(size_t) numSounding++] = k;

        for (int i = 0; i < numSoundingBars; ++i)
            wheelUsed[(size_t) foldTonewheel (k + Tonewheels::drawbarOffset[(size_t) soundingBars[(size_t) i]])] = true;
        if (leak != 0.0f)
        {
            wheelUsed[(size_t) foldTonewheel (k + Tonewheels::leakageUpOffset)] = true;
            wheelUsed[(size_t) foldTonewheel (k + Tonewheels::leakageDownOffset)] = true;
        }
        if (key.percussionLevel > audibleLevel)
            wheelUsed[(size_t) foldTonewheel (k + percussionOffset)] = true;

        if (polyFilter)
        {
            key.organFilterEnvelope.advance (n);
            const float fc = filterCutoff (organ, (float) k, key.organFilterEnvelope.value, key.velocity);
            setupSectionFilter (key.organFilter, organ.ftype, fc, organ.res, organ.fdrive, sr);
        }
    }

    if (numSounding == 0)
    {
        // Nothing sounds: the wheels only turn. An amp in the chain turns a change in the last bit
        // into audible noise, so there they turn sample by sample as when keys sound.
        const bool exactWheels = organ.slot1 == 8 || organ.slot2 == 8 || organ.slot3 == 8;
        if (exactWheels)
        {
            for (int i = 0; i < n; ++i)
                advanceWheels (tonewheelPhase.data(), tonewheelIncrement.data(), Tonewheels::count);
        }
        else
        {
            leapWheels (tonewheelPhase.data(), tonewheelIncrement.data(), Tonewheels::count, n);
        }
        runScanner (n);
        return;
    }

    // Every wheel turns every sample; the sine of each wheel a key needs is looked up once and
    // shared by all keys, which gives the same values as a lookup per key. Sample by sample, so the
    // 91 independent wheels advance side by side.
    std::array<int, Tonewheels::count> usedWheels {};
    int numUsedWheels = 0;
    for (int w = 0; w < Tonewheels::count; ++w)
        if (wheelUsed[(size_t) w])
            usedWheels[(size_t) numUsedWheels++] = w;

    // The new phase of each wheel in use, in single precision, goes to sample i of its row.
    std::array<SubBlock, Tonewheels::count> wheelSine;
    for (int i = 0; i < n; ++i)
    {
        advanceWheels (tonewheelPhase.data(), tonewheelIncrement.data(), Tonewheels::count);
        for (int u = 0; u < numUsedWheels; ++u)
        {
            const auto w = (size_t) usedWheels[(size_t) u];
            wheelSine[w][(size_t) i] = (float) tonewheelPhase[w];
        }
    }
    for (int u = 0; u < numUsedWheels; ++u)
    {
        float* wheel = wheelSine[(size_t) usedWheels[(size_t) u]].data();
        sineAtUnitBlock (table, wheel, wheel, n);
    }

    // Key-click noise. The draws come from the engine's one generator sample by sample, key by key
    // in ascending order, so they are made here in that order before the keys are summed one by one.
    // A click that has fallen below audibility stays there, so each key clicks for a leading run.
    std::array<SubBlock, numKeys> clickNoise;
    std::array<int, numKeys> clickSamples {};
    {
        std::array<int, numKeys> clicking {};
        int numClicking = 0;
        for (int s = 0; s < numSounding; ++s)
            if (keyVoices[(size_t) sounding[(size_t) s]].clickLevel > audibleLevel)
                clicking[(size_t) numClicking++] = s;

        for (int i = 0; i < n && numClicking > 0; ++i)
        {
            for (int c = 0; c < numClicking; ++c)
            {
                const int s = clicking[(size_t) c];
                auto& key = keyVoices[(size_t) sounding[(size_t) s]];
                if (key.clickLevel > audibleLevel)
                {
                    const float noise = (float) nextRandom() * (2.0f / 4294967296.0f) - 1.0f;
                    clickNoise[(size_t) s][(size_t) i] = noise * key.clickLevel * clickGain;
                    key.clickLevel *= clickDecay;
                    clickSamples[(size_t) s] = i + 1;
                }
            }
        }
    }

    // Keys struck together carry the same percussion level and decay alike, so the run of levels
    // through the sub-block is worked out once for each starting level.
    struct PercussionRun
    {
        float start = -1.0f;
        float end = 0.0f;
        int length = 0;
        SubBlock level;
    } percussion;

    // POLY keys are filtered four at a time and then summed in key order, as one by one.
    SubBlock sum {};
    SubBlock single;
    FilterLanes lanes;
    for (int s = 0; s < numSounding; ++s)
    {
        const int k = sounding[(size_t) s];
        auto& key = keyVoices[(size_t) k];
        float* x = polyFilter ? lanes.next (key.organFilter) : single.data();
        std::fill_n (x, subBlockSize, 0.0f);

        for (int b = 0; b < numSoundingBars; ++b)
        {
            const int bar = soundingBars[(size_t) b];
            const auto& sine = wheelSine[(size_t) foldTonewheel (k + Tonewheels::drawbarOffset[(size_t) bar])];
            const float l = level[(size_t) bar];
            for (int i = 0; i < n; ++i)
                x[(size_t) i] += sine[(size_t) i] * l;
        }

        if (leak != 0.0f)
        {
            const auto& up = wheelSine[(size_t) foldTonewheel (k + Tonewheels::leakageUpOffset)];
            const auto& down = wheelSine[(size_t) foldTonewheel (k + Tonewheels::leakageDownOffset)];
            for (int i = 0; i < n; ++i)
                x[(size_t) i] += (up[(size_t) i] + down[(size_t) i]) * leak;
        }

        if (key.percussionLevel > audibleLevel)
        {
            if (key.percussionLevel != percussion.start)
            {
                percussion.start = key.percussionLevel;
                float p = key.percussionLevel;
                int i = 0;
                for (; i < n && p > audibleLevel; ++i)
                {
                    percussion.level[(size_t) i] = p;
                    p *= percussionDecay;
                }
                percussion.length = i;
                percussion.end = p;
            }
            const auto& sine = wheelSine[(size_t) foldTonewheel (k + percussionOffset)];
            for (int i = 0; i < percussion.length; ++i)
                x[(size_t) i] += sine[(size_t) i] * percussion.level[(size_t) i] * percussionGain;
            key.percussionLevel = percussion.end;
        }

        const auto& noise = clickNoise[(size_t) s];
        for (int i = 0; i < clickSamples[(size_t) s]; ++i)
            x[(size_t) i] += noise[(size_t) i];

        // Percussion and click belong to the key's sound and stop with its envelope.
        key.organEnvelope.applyTo (x, n);

        if (! polyFilter)
            for (int i = 0; i < n; ++i)
                sum[(size_t) i] += x[(size_t) i];
        else if (lanes.full())
            lanes.flushInto (sum.data(), n);
    }
    lanes.flushInto (sum.data(), n);

    for (int i = 0; i < n; ++i)
        out[i] = sum[(size_t) i] * outputGain;

    runScanner (n);
}

void Engine::runScanner (int n) noexcept
{
    auto& chain = chains[EngineSection::organ];
    float* out = chain.left.data();
    const float sr = (float) sampleRate;
    const auto& table = sineTable();

    const int mode = settings.org_scanner;
    const bool silentInput = isSilent (out, n);
    if (mode >= 1 && mode <= 6 && silentInput && scannerSilentSamples >= scannerDelay.capacity())
    {
        // A line of zeros taking in more: only the scanner turns and the line moves on.
        const float step = scannerRateHz / sr;
        for (int i = 0; i < n; ++i)
        {
            scannerPhase += step;
            if (scannerPhase >= 1.0f)
                scannerPhase -= 1.0f;
        }
        scannerDelay.skipSilence (n);
    }
    else if (mode >= 1 && mode <= 6)
    {
        const float ms = sr * 0.001f;
        const float base = scannerBaseMs * ms;
        const float depth = ms * scannerDepthMs[(size_t) mode];
        const float step = scannerRateHz / sr;
        const bool chorus = mode >= 4;
        for (int i = 0; i < n; ++i)
        {
            const float x = out[i];
            scannerDelay.push (x);
            scannerPhase += step;
            if (scannerPhase >= 1.0f)
                scannerPhase -= 1.0f;
            const float s = sineAt (table, scannerPhase);
            const float y = scannerDelay.read ((0.5f * s + 0.5f) * depth + base);
            out[i] = chorus ? (y + x) * 0.6f : y;
        }
    }
    if (mode >= 1 && mode <= 6)
        scannerSilentSamples = silentInput ? std::min (scannerSilentSamples + n, scannerDelay.capacity()) : 0;

    // The organ is mono up to its section chain.
    std::copy_n (out, n, chain.right.data());
}
