#include "engine/effects/ModulationEffects.h"

#include "engine/dsp/SampleRates.h"
#include "engine/dsp/SineTable.h"

#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TESK_MODULATION_LANES 1
#else
 #define TESK_MODULATION_LANES 0
#endif

namespace
{
    constexpr float pi = 3.14159265358979323846f;
    constexpr float halfPi = 1.57079632679489662f;

    // A host's sample rate is untrusted: anything unusable becomes 48 kHz, the rest is held to a
    // range whose delay lines stay small and whose filters stay meaningful.
    float usableSampleRate (double sampleRate) noexcept
    {
        return (float) SampleRates::clamped (sampleRate);
    }

    // Capacity for the longest delay of a line: the product taken in float and truncated, plus a
    // margin for interpolation and modulation.
    int delayCapacity (float sampleRate, float seconds) noexcept
    {
        return (int) (sampleRate * seconds) + 4;
    }

    bool canProcess (const float* left, const float* right, int numSamples) noexcept
    {
        return numSamples > 0 && left != nullptr && right != nullptr;
    }

    // An oscillator phase n samples on, one increment and wrap at a time as the effects take it.
    void runPhase (float& phase, float increment, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            phase += increment;
            wrapPhase (phase);
        }
    }
}

#if TESK_MODULATION_LANES
namespace
{
    // wrapPhase of four phases.
    inline __m128 wrapPhaseLanes (__m128 phase) noexcept
    {
        const __m128 one = _mm_set1_ps (1.0f);
        return _mm_sub_ps (phase, _mm_and_ps (_mm_cmpge_ps (phase, one), one));
    }
}
#endif

#define TESK_MODULATION_AVX2 (TESK_MODULATION_LANES && TESK_AVX2_KERNELS)

#if TESK_MODULATION_AVX2
 #include <immintrin.h>

namespace
{
    const bool modulationAvx2 = widestLaneKernel (true, true) == LaneKernel::avx2;

    // The rotary's sub-block, the most samples one call of its kernels takes.
    constexpr int rotaryBlock = 32;

    // The four-lane constants of the rotary's motion, delays and levels, as its twin has them.
    struct RotorRun
    {
        __m128 targets, glides, rateScale, widthOffset, scale, lineLength;
        __m128 delayBase, delayDepth, levelDepth;
    };

    // The rotary's shaped mono input, eight at a time as far as whole steps of eight go: the
    // four-lane twin's operations and bits. Returns how many it shaped.
    TESK_AVX2_TARGET int shapeAvx2 (const float* left, const float* right, int count, float drive, float normalise,
                                    float* shaped) noexcept
    {
        const __m256 halfSum = _mm256_set1_ps (0.5f);
        const __m256 drives = _mm256_set1_ps (drive);
        const __m256 normalising = _mm256_set1_ps (normalise);
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            const __m256 sum = _mm256_add_ps (_mm256_loadu_ps (left + i), _mm256_loadu_ps (right + i));
            const __m256 x = _mm256_mul_ps (_mm256_mul_ps (halfSum, sum), drives);
            _mm256_storeu_ps (shaped + i, _mm256_mul_ps (fastTanhLanes (x), normalising));
        }
        leaveWideRegisters();
        return i;
    }

    // The rotary's motion through a sub-block, its four-lane twin's operations in the same order,
    // but with each sample's two lookups (the doppler sines, lanes 0 .. 3, and the level sines a
    // quarter turn ahead, lanes 4 .. 7) in one eight-lane one. The rotors must be within one turn
    // and moving on by less than half a turn a sample, the width offset within half a turn. Row k
    // of `rows` gets sample k's four read delays, then its four levels; count is at most
    // rotaryBlock.
    TESK_AVX2_TARGET void turnRotorsAvx2 (const RotorRun& run, int count, __m128& rateLanes, __m128& phaseLanes,
                                          SvfStage& crossover, const float* shaped, float* highs, float* lows,
                                          float (*rows)[8], __m128& within) noexcept
    {
        // Locals, so that the stores into the rows do not send the state back to memory each sample.
        __m128 rates = rateLanes, phases = phaseLanes;
        SvfStage split = crossover;
        const float* table = sineTable().data();
        const __m256 one = _mm256_set1_ps (1.0f);
        const __m256 quarter = _mm256_set1_ps (0.25f);
        const __m256 widthOffset = _mm256_set_m128 (run.widthOffset, run.widthOffset);
        const __m256 base = _mm256_set_m128 (_mm_set1_ps (1.0f), run.delayBase);
        const __m256 depth = _mm256_set_m128 (run.levelDepth, run.delayDepth);
        const __m256 scale = _mm256_set_m128 (run.scale, run.scale);
        const __m256 lineLength = _mm256_set_m128 (run.lineLength, run.lineLength);
        __m256 inside = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
        // The motion and the crossover first, each sample waiting on the one before, and beside
        // them the table entries each sample's sines read; then the reads, which wait on nothing
        // but those, free to overlap.
        alignas (32) std::uint32_t entries[rotaryBlock][8];
        alignas (32) float fractions[rotaryBlock][8];
        for (int k = 0; k < count; ++k)
        {
            rates = _mm_add_ps (rates, _mm_mul_ps (_mm_sub_ps (run.targets, rates), run.glides));
            phases = wrapPhaseLanes (_mm_add_ps (phases, _mm_div_ps (rates, run.rateScale)));
            const __m128 rotor = _mm_unpacklo_ps (phases, phases);
            const __m256 both = _mm256_set_m128 (rotor, rotor);
            // Lanes 0 .. 3 rotor + offset, lanes 4 .. 7 (rotor + quarter) + offset, as the twin adds.
            __m256 x = _mm256_add_ps (_mm256_blend_ps (both, _mm256_add_ps (both, quarter), 0xf0), widthOffset);
            x = _mm256_sub_ps (x, _mm256_and_ps (_mm256_cmp_ps (x, one, _CMP_GE_OQ), one));
            __m256i at;
            __m256 frac;
            SineTableDetail::entriesOfEight (x, at, frac);
            _mm256_store_si256 (reinterpret_cast<__m256i*> (entries[k]), at);
            _mm256_store_ps (fractions[k], frac);
            svfTick (split, shaped[k]);
            highs[k] = split.high;
            lows[k] = split.low;
        }
        for (int k = 0; k < count; ++k)
        {
            __m256 a, b;
            gatherNeighbours (table, entries[k], a, b);
            const __m256 s = SineTableDetail::interpolateEight (a, b, _mm256_load_ps (fractions[k]));
            const __m256 v = _mm256_add_ps (base, _mm256_mul_ps (depth, s));
            const __m256 row = _mm256_blend_ps (v, _mm256_mul_ps (scale, v), 0x0f);
            inside = _mm256_and_ps (inside, _mm256_and_ps (_mm256_cmp_ps (row, _mm256_setzero_ps(), _CMP_GE_OQ),
                                                           _mm256_cmp_ps (row, lineLength, _CMP_LT_OQ)));
            _mm256_store_ps (rows[k], row);
        }
        within = _mm_and_ps (within, _mm256_castps256_ps128 (inside));
        rateLanes = rates;
        phaseLanes = phases;
        crossover = split;
        leaveWideRegisters();
    }
}
#endif

//==============================================================================
void RotaryEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    hornDelay.resize (delayCapacity (sampleRate, 0.01f));
    drumDelay.resize (delayCapacity (sampleRate, 0.01f));
    crossover.clearState();
}

void RotaryEffect::reset() noexcept
{
    // The rotors keep turning at their current speeds; only the sound is silenced.
    hornDelay.clear();
    drumDelay.clear();
    crossover.clearState();
}

namespace
{
    // Speeding up takes less time than slowing down; the heavy drum lags the horn either way.
    struct RotorMotion
    {
        float hornTarget, drumTarget, hornGlide, drumGlide, sr;

        // The glide factors follow from the switch and the rate alone: taken once, kept in `d`
        // until either changes.
        RotorMotion (bool fast, float sampleRate, RotaryEffect::Derived& d) noexcept
            : hornTarget (fast ? 6.8f : 0.8f),
              drumTarget (fast ? 5.9f : 0.65f),
              sr (sampleRate)
        {
            if (! d.glidesTaken || d.glidesFast != fast || ! exactlyEqual (d.glidesRate, sampleRate))
            {
                d.hornGlide = (float) (1.0 - std::exp (-1.0 / ((fast ? 0.45 : 1.0) * (double) sampleRate)));
                d.drumGlide = (float) (1.0 - std::exp (-1.0 / ((fast ? 2.5 : 3.5) * (double) sampleRate)));
                d.glidesTaken = true;
                d.glidesFast = fast;
                d.glidesRate = sampleRate;
            }
            hornGlide = d.hornGlide;
            drumGlide = d.drumGlide;
        }

        // One sample: the speeds glide, the rotors turn.
        void turn (float& hornRate, float& drumRate, float& hp, float& dp) const noexcept
        {
            hornRate += (hornTarget - hornRate) * hornGlide;
            drumRate += (drumTarget - drumRate) * drumGlide;
            hp += hornRate / sr;
            wrapPhase (hp);
            dp += drumRate / sr;
            wrapPhase (dp);
        }
    };
}

void RotaryEffect::skipSilence (int numSamples, bool fast) noexcept
{
    if (numSamples <= 0 || hornDelay.capacity() == 0 || drumDelay.capacity() == 0)
        return;
    const RotorMotion motion (fast, sampleRate, derived);
    float hornRate = hornSpeed, drumRate = drumSpeed;
    float hp = hornPhase, dp = drumPhase;
    // Speeds that one more glide step leaves as they are stay so for good: the rotors then turn
    // by the same steps every sample, taken once.
    float nextHorn = hornRate, nextDrum = drumRate, hornAfter = hp, drumAfter = dp;
    motion.turn (nextHorn, nextDrum, hornAfter, drumAfter);
    if (exactlyEqual (nextHorn, hornRate) && exactlyEqual (nextDrum, drumRate))
    {
        const float hornStep = hornRate / motion.sr, drumStep = drumRate / motion.sr;
        for (int i = 0; i < numSamples; ++i)
        {
            hp += hornStep;
            wrapPhase (hp);
            dp += drumStep;
            wrapPhase (dp);
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            motion.turn (hornRate, drumRate, hp, dp);
    }
    hornSpeed = hornRate;
    drumSpeed = drumRate;
    hornPhase = hp;
    drumPhase = dp;
    hornDelay.skipSilence (numSamples);
    drumDelay.skipSilence (numSamples);
}

void RotaryEffect::process (float* left, float* right, int numSamples,
                            bool fast, float balance, float drive, float width) noexcept
{
    if (! canProcess (left, right, numSamples) || hornDelay.capacity() == 0 || drumDelay.capacity() == 0)
        return;

    const float sr = sampleRate;
    const float ms = 0.001f * sr;
    const RotorMotion motion (fast, sr, derived);

    if (! exactlyEqual (derived.crossoverRate, sr))
    {
        const float fc = std::max (10.0f, std::min (0.45f * sr, 800.0f));
        setSvfCoefficients (crossover, std::tan (pi * fc / sr), 1.0f / 0.6f);
        derived.crossoverRate = sr;
    }

    const float h = 5.0f * drive + 1.0f;
    if (! derived.shaperTaken || ! exactlyEqual (derived.shaperDrive, h))
    {
        derived.shaperNormalise = 1.0f / std::tanh (h);
        derived.shaperDrive = h;
        derived.shaperTaken = true;
    }
    const float normalise = derived.shaperNormalise;
    const float hornGain = 0.5f + 0.5f * balance;
    const float drumGain = 1.5f - balance;
    const float offset = 0.25f * width;

    // The running state lives in locals through the loop, so that stores into the buffers do not
    // force it back to memory every sample.
    SvfStage split = crossover;
    float hornRate = hornSpeed, drumRate = drumSpeed;
    float hp = hornPhase, dp = drumPhase;

    const SineTableData& sine = sineTable();
    constexpr int maxBlock = 32;
#if TESK_MODULATION_AVX2
    static_assert (maxBlock <= rotaryBlock, "the eight-lane rotor kernel holds one sub-block");
#endif
#if TESK_MODULATION_LANES
    // The lanes push both lines at one write position, which pushing them together always keeps.
    if (kernel != LaneKernel::scalar && fourLanesRun() && hornDelay.capacity() == drumDelay.capacity()
        && hornDelay.writeIndex == drumDelay.writeIndex)
    {
        // Lanes: horn left, horn right, drum left, drum right.
        const __m128 widthOffset = _mm_setr_ps (0.0f, offset, 0.0f, offset);
        const __m128 quarter = _mm_set1_ps (0.25f);
        const __m128 scale = _mm_set1_ps (ms);
        const __m128 delayBase = _mm_setr_ps (1.5f, 1.5f, 1.0f, 1.0f);
        const __m128 delayDepth = _mm_setr_ps (0.55f, 0.55f, 0.2f, 0.2f);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 levelDepth = _mm_setr_ps (0.45f, 0.45f, 0.3f, 0.3f);
        const __m128 rotorGain = _mm_setr_ps (hornGain, hornGain, drumGain, drumGain);
        const __m128 outputGain = _mm_set1_ps (0.75f);
        const __m128 halfSum = _mm_set1_ps (0.5f);
        const __m128 drives = _mm_set1_ps (h);
        const __m128 normalising = _mm_set1_ps (normalise);
        const int lineSize = hornDelay.capacity();
        const __m128 lineLength = _mm_set1_ps ((float) lineSize);
        float* hornLine = hornDelay.buffer.data();
        float* drumLine = drumDelay.buffer.data();
        int write = hornDelay.writeIndex;
        const __m128 targets = _mm_setr_ps (motion.hornTarget, motion.drumTarget, 0.0f, 0.0f);
        const __m128 glides = _mm_setr_ps (motion.hornGlide, motion.drumGlide, 0.0f, 0.0f);
        const __m128 rateScale = _mm_set1_ps (motion.sr);
        __m128 rates = _mm_setr_ps (hornRate, drumRate, 0.0f, 0.0f);
        __m128 phases = _mm_setr_ps (hp, dp, 0.0f, 0.0f);
        const __m128 rateLimit = _mm_set1_ps (0.5f * motion.sr);
        const bool offsetOk = offset >= 0.0f && offset <= 0.5f && motion.hornTarget < 0.5f * motion.sr
                              && motion.drumTarget < 0.5f * motion.sr;
#if TESK_MODULATION_AVX2
        const RotorRun run { targets, glides, rateScale, widthOffset, scale, lineLength, delayBase, delayDepth, levelDepth };
#endif

        for (int done = 0; done < numSamples; done += maxBlock)
        {
            const int count = std::min (maxBlock, numSamples - done);
            float* blockLeft = left + done;
            float* blockRight = right + done;

            // The shaped input first, eight or four at a time: it does not depend on the filter.
            alignas (32) float shaped[maxBlock];
            int i = 0;
#if TESK_MODULATION_AVX2
            if (kernel == LaneKernel::avx2 && modulationAvx2)
                i = shapeAvx2 (blockLeft, blockRight, count, h, normalise, shaped);
#endif
            for (; i + 4 <= count; i += 4)
            {
                const __m128 sum = _mm_add_ps (_mm_loadu_ps (blockLeft + i), _mm_loadu_ps (blockRight + i));
                const __m128 x = _mm_mul_ps (_mm_mul_ps (halfSum, sum), drives);
                _mm_store_ps (shaped + i, _mm_mul_ps (fastTanhLanes (x), normalising));
            }
            for (; i < count; ++i)
                shaped[i] = fastTanh (0.5f * (blockLeft[i] + blockRight[i]) * h) * normalise;

            // The rotors' motion beside the crossover, whose every sample waits on the one before.
            alignas (16) float highs[maxBlock];
            alignas (16) float lows[maxBlock];
            // Per sample its four read delays, then its four levels.
            alignas (32) float rows[maxBlock][8];
            __m128 within = _mm_castsi128_ps (_mm_set1_epi32 (-1));
            auto turnRotors = [&] (auto sineOf)
            {
                for (int k = 0; k < count; ++k)
                {
                    // RotorMotion::turn for horn (lane 0) and drum (lane 1) at once.
                    rates = _mm_add_ps (rates, _mm_mul_ps (_mm_sub_ps (targets, rates), glides));
                    phases = wrapPhaseLanes (_mm_add_ps (phases, _mm_div_ps (rates, rateScale)));
                    const __m128 rotor = _mm_unpacklo_ps (phases, phases);
                    const __m128 at = _mm_add_ps (rotor, widthOffset);
                    const __m128 ahead = _mm_add_ps (_mm_add_ps (rotor, quarter), widthOffset);
                    const __m128 d = _mm_mul_ps (scale, _mm_add_ps (delayBase, _mm_mul_ps (delayDepth, sineOf (at))));
                    within = _mm_and_ps (within, _mm_and_ps (_mm_cmpge_ps (d, _mm_setzero_ps()), _mm_cmplt_ps (d, lineLength)));
                    _mm_store_ps (rows[k], d);
                    _mm_store_ps (rows[k] + 4, _mm_add_ps (one, _mm_mul_ps (levelDepth, sineOf (ahead))));
                    svfTick (split, shaped[k]);
                    highs[k] = split.high;
                    lows[k] = split.low;
                }
            };
            // Rotors within one turn, moving on by less than half a turn a sample, stay so; with a
            // width offset of at most half a turn their phases stay below two turns, where one
            // subtraction wraps them exactly as sineAt would.
            const __m128 phaseOk = _mm_and_ps (_mm_cmpge_ps (phases, _mm_setzero_ps()), _mm_cmplt_ps (phases, one));
            const __m128 rateOk = _mm_and_ps (_mm_cmpge_ps (rates, _mm_setzero_ps()), _mm_cmplt_ps (rates, rateLimit));
            const bool withinTurns = offsetOk && _mm_movemask_ps (_mm_and_ps (phaseOk, rateOk)) == 15;
#if TESK_MODULATION_AVX2
            if (withinTurns && kernel == LaneKernel::avx2 && modulationAvx2)
                turnRotorsAvx2 (run, count, rates, phases, split, shaped, highs, lows, rows, within);
            else
#endif
            if (withinTurns)
                turnRotors ([&sine] (__m128 phase) { return sineAtUnitLanes (sine, wrapPhaseLanes (phase)); });
            else
                turnRotors ([&sine] (__m128 phase) { return sineAtLanes (sine, phase); });
            // Read positions all within the lines (as the rotors' always are) need no test per read.
            const bool inRange = _mm_movemask_ps (within) == 15;
            for (i = 0; i < count; ++i)
            {
                hornLine[write] = highs[i];
                drumLine[write] = lows[i];
                if (++write >= lineSize)
                    write = 0;
                __m128 taps;
                if (inRange)
                    taps = DelayLine::readInRangeLanes (hornLine, drumLine, lineSize, write, _mm_load_ps (rows[i]));
                else
                {
                    hornDelay.writeIndex = drumDelay.writeIndex = write;
                    taps = DelayLine::readFastLanes (hornDelay, drumDelay, _mm_load_ps (rows[i]));
                }
                const __m128 rotors = _mm_mul_ps (_mm_mul_ps (taps, _mm_load_ps (rows[i] + 4)), rotorGain);
                // Drum plus horn, left in lane 0 and right in lane 1.
                const __m128 out = _mm_mul_ps (outputGain, _mm_add_ps (_mm_movehl_ps (rotors, rotors), rotors));
                _mm_store_ss (blockLeft + i, out);
                _mm_store_ss (blockRight + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
            }
        }
        hornDelay.writeIndex = drumDelay.writeIndex = write;
        alignas (16) float motionState[2][4];
        _mm_store_ps (motionState[0], rates);
        _mm_store_ps (motionState[1], phases);
        hornRate = motionState[0][0];
        drumRate = motionState[0][1];
        hp = motionState[1][0];
        dp = motionState[1][1];
    }
    else
#endif
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        float* blockLeft = left + done;
        float* blockRight = right + done;

        // The rotors' motion does not depend on the sound: the sub-block's sines first, all at once.
        // Rows: horn, horn + width, drum, drum + width, then the same a quarter turn ahead.
        float sines[8][maxBlock];
        for (int i = 0; i < count; ++i)
        {
            motion.turn (hornRate, drumRate, hp, dp);
            sines[0][i] = hp;
            sines[1][i] = hp + offset;
            sines[2][i] = dp;
            sines[3][i] = dp + offset;
            sines[4][i] = hp + 0.25f;
            sines[5][i] = hp + 0.25f + offset;
            sines[6][i] = dp + 0.25f;
            sines[7][i] = dp + 0.25f + offset;
        }
        for (auto& row : sines)
            sineAtBlock (sine, row, row, count);

        for (int i = 0; i < count; ++i)
        {
            const float x = fastTanh (0.5f * (blockLeft[i] + blockRight[i]) * h) * normalise;
            svfTick (split, x);
            hornDelay.push (split.high);
            drumDelay.push (split.low);

            const float hornL = hornDelay.readFast (ms * (1.5f + 0.55f * sines[0][i]));
            const float hornR = hornDelay.readFast (ms * (1.5f + 0.55f * sines[1][i]));
            const float drumL = drumDelay.readFast (ms * (1.0f + 0.2f * sines[2][i]));
            const float drumR = drumDelay.readFast (ms * (1.0f + 0.2f * sines[3][i]));

            // The level follows the doppler a quarter turn ahead, as a rotor facing the listener is loudest.
            blockLeft[i] = 0.75f * (drumL * (1.0f + 0.3f * sines[6][i]) * drumGain
                                    + hornL * (1.0f + 0.45f * sines[4][i]) * hornGain);
            blockRight[i] = 0.75f * (drumR * (1.0f + 0.3f * sines[7][i]) * drumGain
                                     + hornR * (1.0f + 0.45f * sines[5][i]) * hornGain);
        }
    }

    crossover = split;
    hornSpeed = hornRate;
    drumSpeed = drumRate;
    hornPhase = hp;
    drumPhase = dp;
}

//==============================================================================
void EnsembleEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    delay.resize (delayCapacity (sampleRate, 0.04f));
    smoothCoefficient = 1.0f - std::exp (-2.0f * pi * 7000.0f / sampleRate);
    smoothLeft = smoothRight = 0.0f;
}

void EnsembleEffect::reset() noexcept
{
    delay.clear();
    smoothLeft = smoothRight = 0.0f;
    dryGain.reset();
    wetGain.reset();
}

namespace
{
    float ensembleFastIncrement (bool lattice, float sr) noexcept { return (lattice ? 4.3f : 6.1f) / sr; }
    float ensembleSlowIncrement (bool lattice, float sr) noexcept { return (lattice ? 0.37f : 0.63f) / sr; }
}

void EnsembleEffect::skipSilence (int numSamples, int type) noexcept
{
    if (numSamples <= 0 || delay.capacity() == 0)
        return;
    const bool lattice = (type == 1);
    const float fastIncrement = ensembleFastIncrement (lattice, sampleRate);
    const float slowIncrement = ensembleSlowIncrement (lattice, sampleRate);
    runPhase (slowPhase, slowIncrement, numSamples);
    runPhase (fastPhase, fastIncrement, numSamples);
    delay.skipSilence (numSamples);
}

void EnsembleEffect::process (float* left, float* right, int numSamples,
                              int type, float depth, float mix) noexcept
{
    if (! canProcess (left, right, numSamples) || delay.capacity() == 0)
        return;

    constexpr int maxVoices = 6;
    const bool lattice = (type == 1);
    const int voices = lattice ? 6 : 3;
    const float spread = (float) (voices - 1);

    const float sr = sampleRate;
    const float ms = 0.001f * sr;
    const float fastIncrement = ensembleFastIncrement (lattice, sr);
    const float slowIncrement = ensembleSlowIncrement (lattice, sr);
    const float slowDepth = lattice ? 3.0f : 2.0f;   // ms
    const float baseDelay = lattice ? 9.0f : 6.0f;   // ms
    const float depthScale = 0.3f + 0.7f * depth;
    const float gain = lattice ? 0.42f : 0.62f;
    dryGain.next (mixDry (mix), numSamples);
    wetGain.next (mixWet (mix) * 1.2f, numSamples);

    // The voices share two oscillators, each voice at its own share of the cycle.
    float phaseOffset[maxVoices] {};
    float gainLeft[maxVoices] {};
    float gainRight[maxVoices] {};
    for (int j = 0; j < voices; ++j)
    {
        const float p = 0.8f * (float) j / spread;
        phaseOffset[j] = (float) j / (float) voices;
        gainLeft[j] = 1.0f - p;
        gainRight[j] = p + 0.2f;
    }

    float slow = slowPhase, fast = fastPhase;
    float smoothL = smoothLeft, smoothR = smoothRight;
    const float smoothing = smoothCoefficient;

    const SineTableData& sine = sineTable();
    constexpr int maxBlock = 32;
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        float* blockLeft = left + done;
        float* blockRight = right + done;

        // The voices' read positions of the sub-block first: they do not depend on the sound.
        float slowAt[maxBlock], fastAt[maxBlock];
        for (int i = 0; i < count; ++i)
        {
            slowAt[i] = slow;
            fastAt[i] = fast;
            // The oscillators advance after use.
            slow += slowIncrement;
            wrapPhase (slow);
            fast += fastIncrement;
            wrapPhase (fast);
        }
        float delays[maxVoices][maxBlock];
        for (int j = 0; j < voices; ++j)
        {
            float s[maxBlock], f[maxBlock];
            for (int i = 0; i < count; ++i)
            {
                s[i] = slowAt[i] + phaseOffset[j];
                f[i] = fastAt[i] + phaseOffset[j];
            }
            sineAtBlock (sine, s, s, count);
            sineAtBlock (sine, f, f, count);
            for (int i = 0; i < count; ++i)
                delays[j][i] = ms * ((0.25f * f[i] + slowDepth * s[i]) * depthScale + baseDelay);
        }

        for (int i = 0; i < count; ++i)
        {
            delay.push (0.5f * (blockLeft[i] + blockRight[i]));

            float sumL = 0.0f;
            float sumR = 0.0f;
            for (int j = 0; j < voices; ++j)
            {
                const float v = delay.readFast (delays[j][i]);
                sumL += gainLeft[j] * v;
                sumR += gainRight[j] * v;
            }

            smoothL += (gain * sumL - smoothL) * smoothing;
            smoothR += (gain * sumR - smoothR) * smoothing;
            const float dry = dryGain.at (done + i);
            const float wet = wetGain.at (done + i);
            blockLeft[i] = dry * blockLeft[i] + wet * smoothL;
            blockRight[i] = dry * blockRight[i] + wet * smoothR;
        }
    }

    slowPhase = slow;
    fastPhase = fast;
    smoothLeft = smoothL;
    smoothRight = smoothR;
}

//==============================================================================
void ChoirEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    delay.resize (delayCapacity (sampleRate, 0.08f));
    for (int j = 0; j < maxVoices; ++j)
    {
        slowPhases[j] = 0.13f * (float) j;
        fastPhases[j] = 0.29f * (float) j;
    }
}

void ChoirEffect::reset() noexcept
{
    delay.clear();
    dryGain.reset();
    wetGain.reset();
}

int ChoirEffect::voiceCount (float singers) noexcept
{
    float x = singers;
    if (! (x >= 2.0f))   // also NaN
        x = 2.0f;
    if (x > 8.0f)
        x = 8.0f;
    // Halves go to the even neighbour, whatever rounding mode the host left the FPU in.
    float r = std::floor (x + 0.5f);
    if (exactlyEqual (r - x, 0.5f) && ! isExactlyZero (std::fmod (r, 2.0f)))
        r -= 1.0f;
    return (int) r;
}

namespace
{
    float choirSlowIncrement (int voice, float sr) noexcept { return (0.07f + 0.047f * (float) voice) / sr; }
    float choirFastIncrement (int voice, float sr) noexcept { return (4.6f + 0.37f * (float) voice) / sr; }
}

void ChoirEffect::skipSilence (int numSamples, float singers) noexcept
{
    if (numSamples <= 0 || delay.capacity() == 0)
        return;
    const int voices = voiceCount (singers);
    for (int j = 0; j < voices; ++j)
    {
        runPhase (slowPhases[j], choirSlowIncrement (j, sampleRate), numSamples);
        runPhase (fastPhases[j], choirFastIncrement (j, sampleRate), numSamples);
    }
    delay.skipSilence (numSamples);
}

void ChoirEffect::process (float* left, float* right, int numSamples,
                           float singers, float drift, float mix) noexcept
{
    if (! canProcess (left, right, numSamples) || delay.capacity() == 0)
        return;

    const int voices = voiceCount (singers);
    const float sr = sampleRate;
    const float ms = 0.001f * sr;
    MixWeights& weights = mixWeights;
    if (! weights.taken || ! exactlyEqual (weights.mix, mix) || weights.voices != voices)
        weights = { true, mix, voices, mixDry (mix), 1.3f * mixWet (mix) * (1.0f / std::sqrt ((float) voices)) };
    dryGain.next (weights.dry, numSamples);
    wetGain.next (weights.wet, numSamples);
    const float driftDepth = 3.5f * drift + 0.5f;   // ms

    Voicing& voicesNow = voicing;
    if (voicesNow.voices != voices || ! exactlyEqual (voicesNow.rate, sr))
    {
        voicesNow = Voicing {};
        for (int j = 0; j < voices; ++j)
        {
            const float theta = ((float) j / (float) (voices - 1)) * halfPi;
            voicesNow.gainLeft[j] = std::cos (theta);
            voicesNow.gainRight[j] = std::sin (theta);
            voicesNow.spacing[j] = 4.5f * (float) j;
            voicesNow.slowIncrement[j] = choirSlowIncrement (j, sr);
            voicesNow.fastIncrement[j] = choirFastIncrement (j, sr);
        }
        voicesNow.voices = voices;
        voicesNow.rate = sr;
    }
    const float* gainLeft = voicesNow.gainLeft;
    const float* gainRight = voicesNow.gainRight;
    const float* spacing = voicesNow.spacing;
    const float* slowIncrement = voicesNow.slowIncrement;
    const float* fastIncrement = voicesNow.fastIncrement;

#if TESK_MODULATION_LANES
    if (kernel != LaneKernel::scalar && fourLanesRun())
    {
        processLanes (left, right, numSamples, voices, ms, driftDepth, gainLeft, gainRight, spacing,
                      slowIncrement, fastIncrement);
        return;
    }
#endif

    // Voices at or above the count keep their phases untouched while silent.
    float slow[maxVoices], fast[maxVoices];
    std::copy (std::begin (slowPhases), std::end (slowPhases), slow);
    std::copy (std::begin (fastPhases), std::end (fastPhases), fast);

    const SineTableData& sine = sineTable();
    constexpr int maxBlock = 32;
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        float* blockLeft = left + done;
        float* blockRight = right + done;

        // The voices' read positions of the sub-block first: they do not depend on the sound.
        // Sample-major, so that each sample's reads go four at a time.
        float delays[maxBlock][maxVoices] {};
        for (int j = 0; j < voices; ++j)
        {
            float s[maxBlock], f[maxBlock];
            for (int i = 0; i < count; ++i)
            {
                s[i] = slow[j];
                f[i] = fast[j];
                slow[j] += slowIncrement[j];
                wrapPhase (slow[j]);
                fast[j] += fastIncrement[j];
                wrapPhase (fast[j]);
            }
            sineAtBlock (sine, s, s, count);
            sineAtBlock (sine, f, f, count);
            // Voice j sits 12 + 4.5 j ms back, drifts by the drift depth and trembles by 0.18 ms.
            for (int i = 0; i < count; ++i)
                delays[i][j] = ms * (driftDepth * s[i] + 12.0f + spacing[j] + 0.18f * f[i]);
        }

        for (int i = 0; i < count; ++i)
        {
            delay.push (0.5f * (blockLeft[i] + blockRight[i]));

            float v[maxVoices];
            delay.readFast4 (delays[i], v);
            if (voices > 4)
                delay.readFast4 (delays[i] + 4, v + 4);
            float sumL = 0.0f;
            float sumR = 0.0f;
            for (int j = 0; j < voices; ++j)
            {
                sumL += gainLeft[j] * v[j];
                sumR += gainRight[j] * v[j];
            }

            const float dry = dryGain.at (done + i);
            const float wet = wetGain.at (done + i);
            blockLeft[i] = dry * blockLeft[i] + wet * sumL;
            blockRight[i] = dry * blockRight[i] + wet * sumR;
        }
    }

    std::copy (slow, slow + maxVoices, slowPhases);
    std::copy (fast, fast + maxVoices, fastPhases);
}

#if TESK_MODULATION_LANES
namespace
{

    // The ramped gains of samples k .. k + 3 of the sub-block.
    inline __m128 gainLanes (const GainRamp& ramp, int k) noexcept
    {
        return _mm_setr_ps (ramp.at (k), ramp.at (k + 1), ramp.at (k + 2), ramp.at (k + 3));
    }
}

// The choir with four voices to a register: the oscillators and read positions step voice-parallel,
// the taps are summed four samples at a time, voice after voice, so every sum is taken in the very
// order of the one-by-one loop.
void ChoirEffect::processLanes (float* left, float* right, int numSamples, int voices, float ms,
                                float driftDepth, const float* gainLeft, const float* gainRight,
                                const float* spacing, const float* slowIncrement,
                                const float* fastIncrement) noexcept
{
    const int groups = voices > 4 ? 2 : 1;
    __m128 slow[2], fast[2], slowStep[2], fastStep[2], offset[2];
    for (int g = 0; g < 2; ++g)
    {
        slow[g] = _mm_loadu_ps (slowPhases + 4 * g);
        fast[g] = _mm_loadu_ps (fastPhases + 4 * g);
        slowStep[g] = _mm_loadu_ps (slowIncrement + 4 * g);
        fastStep[g] = _mm_loadu_ps (fastIncrement + 4 * g);
        offset[g] = _mm_loadu_ps (spacing + 4 * g);
    }
    const __m128 scale = _mm_set1_ps (ms);
    const __m128 depth = _mm_set1_ps (driftDepth);
    const __m128 base = _mm_set1_ps (12.0f);
    const __m128 tremble = _mm_set1_ps (0.18f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps (1.0f);
    const int lineSize = delay.capacity();
    const __m128 lineLength = _mm_set1_ps ((float) lineSize);
    float* line = delay.buffer.data();
    int write = delay.writeIndex;

    // The lanes of each register past the voices in use; those keep whatever phase they were left at.
    __m128 idle[2];
    for (int g = 0; g < 2; ++g)
        idle[g] = _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_set1_epi32 (voices - 1),
                                                     _mm_setr_epi32 (4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3)));

    const SineTableData& sine = sineTable();
    constexpr int maxBlock = 32;
    alignas (16) float delays[maxBlock][maxVoices];
    __m128 within = zero;
    // One sub-block's read positions; `within` ends all ones where every one of them lies inside the line.
    auto stepVoices = [&] (int count, auto sineOf)
    {
        within = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (int i = 0; i < count; ++i)
            for (int g = 0; g < groups; ++g)
            {
                const __m128 s = sineOf (slow[g]);
                const __m128 f = sineOf (fast[g]);
                slow[g] = wrapPhaseLanes (_mm_add_ps (slow[g], slowStep[g]));
                fast[g] = wrapPhaseLanes (_mm_add_ps (fast[g], fastStep[g]));
                const __m128 d = _mm_mul_ps (scale, _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (depth, s), base), offset[g]),
                                                                _mm_mul_ps (tremble, f)));
                within = _mm_and_ps (within, _mm_and_ps (_mm_cmpge_ps (d, zero), _mm_cmplt_ps (d, lineLength)));
                _mm_store_ps (delays[i] + 4 * g, d);
            }
    };

    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        float* blockLeft = left + done;
        float* blockRight = right + done;

        // Phases within one cycle, as they stay once wrapped, take their sines without wrapping.
        __m128 unit = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (int g = 0; g < groups; ++g)
        {
            const __m128 slowUnit = _mm_and_ps (_mm_cmpge_ps (slow[g], zero), _mm_cmplt_ps (slow[g], one));
            const __m128 fastUnit = _mm_and_ps (_mm_cmpge_ps (fast[g], zero), _mm_cmplt_ps (fast[g], one));
            unit = _mm_and_ps (unit, _mm_or_ps (_mm_and_ps (slowUnit, fastUnit), idle[g]));
        }
        if (_mm_movemask_ps (unit) == 15)
            stepVoices (count, [&sine] (__m128 phase) { return sineAtUnitLanes (sine, phase); });
        else
            stepVoices (count, [&sine] (__m128 phase) { return sineAtLanes (sine, phase); });

        alignas (16) float taps[maxBlock][maxVoices];
        const bool inRange = _mm_movemask_ps (within) == 15;
        for (int i = 0; i < count; ++i)
        {
            line[write] = 0.5f * (blockLeft[i] + blockRight[i]);
            if (++write >= lineSize)
                write = 0;
            for (int g = 0; g < groups; ++g)
            {
                const __m128 d = _mm_load_ps (delays[i] + 4 * g);
                if (inRange)
                    _mm_store_ps (taps[i] + 4 * g, DelayLine::readInRangeLanes (line, line, lineSize, write, d));
                else
                {
                    delay.writeIndex = write;
                    _mm_store_ps (taps[i] + 4 * g, delay.readFastLanes (d));
                }
            }
        }

        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            __m128 voice[maxVoices];
            for (int g = 0; g < groups; ++g)
            {
                __m128* v = voice + 4 * g;
                v[0] = _mm_load_ps (taps[i] + 4 * g);
                v[1] = _mm_load_ps (taps[i + 1] + 4 * g);
                v[2] = _mm_load_ps (taps[i + 2] + 4 * g);
                v[3] = _mm_load_ps (taps[i + 3] + 4 * g);
                _MM_TRANSPOSE4_PS (v[0], v[1], v[2], v[3]);
            }
            __m128 sumL = _mm_setzero_ps();
            __m128 sumR = _mm_setzero_ps();
            for (int j = 0; j < voices; ++j)
            {
                sumL = _mm_add_ps (sumL, _mm_mul_ps (_mm_set1_ps (gainLeft[j]), voice[j]));
                sumR = _mm_add_ps (sumR, _mm_mul_ps (_mm_set1_ps (gainRight[j]), voice[j]));
            }
            const __m128 dry = gainLanes (dryGain, done + i);
            const __m128 wet = gainLanes (wetGain, done + i);
            _mm_storeu_ps (blockLeft + i, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (blockLeft + i)), _mm_mul_ps (wet, sumL)));
            _mm_storeu_ps (blockRight + i, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (blockRight + i)), _mm_mul_ps (wet, sumR)));
        }
        for (; i < count; ++i)
        {
            float sumL = 0.0f;
            float sumR = 0.0f;
            for (int j = 0; j < voices; ++j)
            {
                sumL += gainLeft[j] * taps[i][j];
                sumR += gainRight[j] * taps[i][j];
            }
            const float dry = dryGain.at (done + i);
            const float wet = wetGain.at (done + i);
            blockLeft[i] = dry * blockLeft[i] + wet * sumL;
            blockRight[i] = dry * blockRight[i] + wet * sumR;
        }
    }

    delay.writeIndex = write;

    // Voices at or above the count keep their phases untouched while silent.
    alignas (16) float phases[2][2][4];
    for (int g = 0; g < 2; ++g)
    {
        _mm_store_ps (phases[g][0], slow[g]);
        _mm_store_ps (phases[g][1], fast[g]);
    }
    for (int j = 0; j < voices; ++j)
    {
        slowPhases[j] = phases[j / 4][0][j % 4];
        fastPhases[j] = phases[j / 4][1][j % 4];
    }
}
#endif

//==============================================================================
void PhaserEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    prepared = true;
    reset();
}

void PhaserEffect::reset() noexcept
{
    feedbackLeft = feedbackRight = 0.0f;
    std::fill (std::begin (stagesLeft), std::end (stagesLeft), 0.0f);
    std::fill (std::begin (stagesRight), std::end (stagesRight), 0.0f);
}

namespace
{
    // Four first-order all-passes in series with feedback from the chain's last output; returns the
    // channel's output, the chain summed with the input.
    inline float phaserChannel (float input, float a, float feedbackGain, float& feedback, float (&stages)[4]) noexcept
    {
        float x = input + feedbackGain * feedback;
        for (float& z : stages)
        {
            const float y = a * x + z;
            z = x - a * y;
            x = y;
        }
        feedback = x;
        return 0.7f * (x + input);
    }
}

namespace
{
    float phaserIncrement (float rate, float sr) noexcept { return 0.05f * std::pow (100.0f, rate) / sr; }
    float chorusIncrement (float rate, float sr) noexcept { return 0.1f * std::pow (30.0f, rate) / sr; }
    float tremoloIncrement (float rate, float sr) noexcept { return 0.5f * std::pow (24.0f, rate) / sr; }
}

void PhaserEffect::skipSilence (int numSamples, bool bypass, float rate) noexcept
{
    if (! bypass && prepared)
        runPhase (phase, phaserIncrement (rate, sampleRate), numSamples);
}

void PhaserEffect::process (float* left, float* right, int numSamples,
                            bool bypass, float rate, float depth, float feedback) noexcept
{
    if (bypass || ! prepared || ! canProcess (left, right, numSamples))
        return;

    const float sr = sampleRate;
    const float increment = phaserIncrement (rate, sr);
    const float feedbackGain = 0.7f * feedback;
    const float m = depth;
    const float base = (1.0f - m) / 2.0f;
    // The sweep tops out at 4 kHz; at low rates it must stay below Nyquist or the all-passes blow up.
    const float maxCorner = 0.45f * sr;

    auto coefficient = [&] (float lfo)
    {
        const float corner = std::min (200.0f * std::pow (20.0f, base + m * lfo), maxCorner);
        const float t = std::tan (pi * corner / sr);
        return (t - 1.0f) / (t + 1.0f);
    };

    float ph = phase;
    float lastLeft = feedbackLeft, lastRight = feedbackRight;
    float chainLeft[4], chainRight[4];
    std::copy (std::begin (stagesLeft), std::end (stagesLeft), chainLeft);
    std::copy (std::begin (stagesRight), std::end (stagesRight), chainRight);

    const SineTableData& sine = sineTable();
    for (int i = 0; i < numSamples; ++i)
    {
        ph += increment;
        wrapPhase (ph);
        const float aL = coefficient (0.5f + 0.5f * sineAt (sine, ph));
        const float aR = coefficient (0.5f + 0.5f * sineAt (sine, ph + 0.25f));

        left[i] = phaserChannel (left[i], aL, feedbackGain, lastLeft, chainLeft);
        right[i] = phaserChannel (right[i], aR, feedbackGain, lastRight, chainRight);
    }

    phase = ph;
    feedbackLeft = lastLeft;
    feedbackRight = lastRight;
    std::copy (chainLeft, chainLeft + 4, stagesLeft);
    std::copy (chainRight, chainRight + 4, stagesRight);
}

//==============================================================================
void ChorusEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    leftDelay.resize (delayCapacity (sampleRate, 0.04f));
    rightDelay.resize (delayCapacity (sampleRate, 0.04f));
}

void ChorusEffect::reset() noexcept
{
    leftDelay.clear();
    rightDelay.clear();
    dryGain.reset();
    wetGain.reset();
}

void ChorusEffect::skipSilence (int numSamples, float rate) noexcept
{
    if (leftDelay.capacity() == 0 || rightDelay.capacity() == 0)
        return;
    runPhase (phase, chorusIncrement (rate, sampleRate), numSamples);
    leftDelay.skipSilence (numSamples);
    rightDelay.skipSilence (numSamples);
}

void ChorusEffect::process (float* left, float* right, int numSamples,
                            float rate, float depth, float mix) noexcept
{
    if (! canProcess (left, right, numSamples) || leftDelay.capacity() == 0 || rightDelay.capacity() == 0)
        return;

    const float sr = sampleRate;
    const float ms = 0.001f * sr;
    const float increment = chorusIncrement (rate, sr);
    const float width = ms * (4.0f * depth + 0.5f);
    const float base = 7.0f * ms;
    dryGain.next (mixDry (mix), numSamples);
    wetGain.next (mixWet (mix), numSamples);

    float ph = phase;
    const SineTableData& sine = sineTable();
    constexpr int maxBlock = 32;
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        // The sweep of the sub-block first, its sines all at once: it does not depend on the sound.
        float sweepLeft[maxBlock], sweepRight[maxBlock];
        for (int i = 0; i < count; ++i)
        {
            ph += increment;
            wrapPhase (ph);
            sweepLeft[i] = ph;
            sweepRight[i] = ph + 0.25f;
        }
        sineAtBlock (sine, sweepLeft, sweepLeft, count);
        sineAtBlock (sine, sweepRight, sweepRight, count);

        for (int i = 0; i < count; ++i)
        {
            const int k = done + i;
            leftDelay.push (left[k]);
            rightDelay.push (right[k]);
            const float tapL = leftDelay.readFast ((0.5f + 0.5f * sweepLeft[i]) * width + base);
            const float tapR = rightDelay.readFast ((0.5f + 0.5f * sweepRight[i]) * width + base);
            const float dry = dryGain.at (k);
            const float wet = wetGain.at (k);
            left[k] = dry * left[k] + wet * tapL;
            right[k] = dry * right[k] + wet * tapR;
        }
    }
    phase = ph;
}

//==============================================================================
void TremoloEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    prepared = true;
}

void TremoloEffect::reset() noexcept
{
    phase = 0.0f;
}

void TremoloEffect::skipSilence (int numSamples, float rate) noexcept
{
    if (prepared)
        runPhase (phase, tremoloIncrement (rate, sampleRate), numSamples);
}

void TremoloEffect::process (float* left, float* right, int numSamples,
                             float rate, float depth, float pan) noexcept
{
    if (! prepared || ! canProcess (left, right, numSamples))
        return;

    const float increment = tremoloIncrement (rate, sampleRate);

    float ph = phase;
    const SineTableData& sine = sineTable();
    constexpr int maxBlock = 32;
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        // The oscillator of the sub-block first, its sines all at once.
        float sweep[maxBlock];
        for (int i = 0; i < count; ++i)
        {
            ph += increment;
            wrapPhase (ph);
            sweep[i] = ph;
        }
        sineAtBlock (sine, sweep, sweep, count);

        for (int i = 0; i < count; ++i)
        {
            const int k = done + i;
            const float d = 0.5f + 0.5f * sweep[i];
            const float swing = (d - 0.5f) * pan;
            const float gain = 1.0f - d * depth;
            left[k] = left[k] * (1.0f - swing) * gain;
            right[k] = right[k] * (1.0f + swing) * gain;
        }
    }
    phase = ph;
}
