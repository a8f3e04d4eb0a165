#include "engine/effects/MasterEffects.h"

#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/LaneGather.h"
#include "engine/dsp/SampleRates.h"
#include "engine/dsp/Silence.h"
#include "engine/dsp/SineTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if TESK_REVERB_WIDE_LANES
 #include <immintrin.h>
#endif

namespace
{
constexpr double twoPi = 6.283185307179586;

// A rate a host could not mean (zero, negative, not a number, absurdly large) must not size
// the delay lines: such rates fall back to the default or are held to a usable range.
double usableSampleRate (double rate)
{
    return SampleRates::clamped (rate);
}

// The 0 .. 1 settings; anything else (a NaN included) is held to the range.
float unitRange (float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

bool isReady (const DelayLine& line)
{
    return line.capacity() > 0;
}

// A value that is not a number, once inside a feedback loop, would stay there for ever: an effect
// whose lines took one starts again from silence, and the block that carried it is silent.
template <typename Effect>
void silenceIfNotFinite (Effect& effect, float check, float* left, float* right, int numSamples) noexcept
{
    if (std::isfinite (check))
        return;
    effect.reset();
    std::fill_n (left, numSamples, 0.0f);
    std::fill_n (right, numSamples, 0.0f);
}

// A tail whose every sample stays below this (-140 dBFS) is taken for silence by echo and reverb.
constexpr float inaudible = 1.0e-7f;

// A sleeping effect's lines are zeroed a piece at a time over the blocks after it falls asleep,
// 32 samples of line for every sample of the block, so that no block pays for a whole line (over a
// megabyte for the echo at 48 kHz, sixteen times that at 768 kHz). Woken before the end, the effect
// goes on clearing at that pace, and each block first zeros what its own reads can reach.
constexpr int clearedPerSample = 32;

void clearInPieces (DelayLine& line, int numSamples) noexcept
{
    line.clearSome (clearedPerSample * numSamples);
}

void clearAheadOfReads (DelayLine& line, float nearest, float farthest, int numSamples) noexcept
{
    line.clearAhead (nearest, farthest, numSamples, clearedPerSample * numSamples);
}

// Keeps count of samples since the last audible push; returns whether the lines may sleep now.
bool stillQuiet (int& quietSamples, float loudestPush, int numSamples, int span)
{
    quietSamples = loudestPush < inaudible ? std::min (quietSamples + numSamples, span) : 0;
    return quietSamples >= span;
}
} // namespace

//==============================================================================
void EchoEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    glideStep = 1.0 - std::exp (-1.0 / (0.08 * sampleRate));
    dampingFor = mixFor = -1.0f;
    const int capacity = (int) (sampleRate * 2.6) + 4;
    leftLine.resize (capacity);
    rightLine.resize (capacity);
    currentDelay = 0.0;
    dampLeft = dampRight = 0.0f;
}

void EchoEffect::reset() noexcept
{
    leftLine.clear();
    rightLine.clear();
    currentDelay = 0.0;
    dampLeft = dampRight = 0.0f;
    asleep = true;
    quietSamples = 0;
}

void EchoEffect::process (float* left, float* right, int numSamples, const MasterFxParams& params) noexcept
{
    if (! isReady (leftLine) || ! isReady (rightLine))
        return;

    // A tempo the host cannot give sensibly (zero, negative, infinite, NaN) plays as the slowest.
    const double tempo = std::isfinite (params.bpm) && params.bpm > 20.0 ? params.bpm : 20.0;
    const float seconds = (float) (60.0 / tempo) * params.echoBeats;
    const double limited = seconds < 2.5f ? (double) seconds : 2.5; // also catches a NaN
    const double target = std::max (2.0, limited * sampleRate);
    if (currentDelay <= 0.0)
        currentDelay = target;

    const float damping = unitRange (params.echoDamping);
    if (! exactlyEqual (damping, dampingFor))
    {
        dampingFor = damping;
        dampStep = 1.0f - (float) std::exp (-twoPi * 800.0 * std::pow (20.0, (double) damping) / sampleRate);
    }
    const float mix = unitRange (params.echoMix);
    if (! exactlyEqual (mix, mixFor))
    {
        mixFor = mix;
        wet = 1.1f * mixWet (mix);
        dry = mixDry (mix);
    }
    const float feedback = 0.95f * unitRange (params.echoFeedback);

    const bool silentInput = isSilent (left, numSamples) && isSilent (right, numSamples);
    // A glide that has arrived stays: the delay holds for the whole block.
    const bool resting = exactlyEqual (currentDelay, target);
    if (asleep && silentInput)
    {
        for (int k = resting ? numSamples : 0; k < numSamples; ++k)
            currentDelay += (target - currentDelay) * glideStep;
        leftLine.skipSilence (numSamples);
        rightLine.skipSilence (numSamples);
        clearInPieces (leftLine, numSamples);
        clearInPieces (rightLine, numSamples);
        return;   // dry silence and a silent line: the buffers stay as they are
    }
    asleep = false;
    if (leftLine.clearedUpTo >= 0 || rightLine.clearedUpTo >= 0)
    {
        // The glide moves one way, toward the target: this block reads between here and where it ends.
        double end = currentDelay;
        for (int k = resting ? numSamples : 0; k < numSamples; ++k)
            end += (target - end) * glideStep;
        const float nearest = (float) std::min (currentDelay, end), farthest = (float) std::max (currentDelay, end);
        clearAheadOfReads (leftLine, nearest, farthest, numSamples);
        clearAheadOfReads (rightLine, nearest, farthest, numSamples);
    }

    float taken = 0.0f;   // all this block put into the lines: a NaN or infinity shows in the sum
    float loudestPush = 0.0f;
    const bool inStep = resting && leftLine.writeIndex == rightLine.writeIndex
                        && leftLine.capacity() == rightLine.capacity();
    for (int k = inStep ? numSamples : 0; k < numSamples; ++k)
    {
        currentDelay += (target - currentDelay) * glideStep;
        const float delay = (float) currentDelay;

        // Read before this sample's push so the taps lie exactly `delay` samples back.
        const float a = leftLine.readFast (delay);
        const float b = rightLine.readFast (delay);
        dampLeft += (a - dampLeft) * dampStep;
        dampRight += (b - dampRight) * dampStep;

        const float inL = left[k];
        const float inR = right[k];
        // Mono in on the left only; every repeat crosses sides, damped only in the loop.
        const float pushLeft = 0.5f * (inL + inR) + feedback * dampRight;
        const float pushRight = feedback * dampLeft;
        leftLine.push (pushLeft);
        rightLine.push (pushRight);
        loudestPush = std::max (loudestPush, std::max (std::abs (pushLeft), std::abs (pushRight)));
        taken += inL + inR;

        left[k] = dry * inL + wet * a;
        right[k] = dry * inR + wet * b;
    }

    if (inStep)
        runResting (left, right, numSamples, (float) currentDelay, feedback, taken, loudestPush);

    silenceIfNotFinite (*this, taken + dampLeft + dampRight, left, right, numSamples);

    if (stillQuiet (quietSamples, loudestPush, numSamples, leftLine.capacity()) && silentInput)
    {
        leftLine.startClearing();
        rightLine.startClearing();
        dampLeft = dampRight = 0.0f;
        asleep = true;
        quietSamples = 0;
    }
}

void EchoEffect::runResting (float* left, float* right, int numSamples, float delay, float feedback, float& taken,
                             float& loudestPush) noexcept
{
    // The loop of process() in pieces shorter than the delay: the reads of a piece take nothing it
    // pushes, so they come first, both lines from one position, and the pushes go in as runs.
    constexpr int maxPiece = 64;
    const int size = leftLine.capacity();
    const float* lineLeft = leftLine.buffer.data();
    const float* lineRight = rightLine.buffer.data();
    const int most = std::max (1, std::min (maxPiece, (int) delay - 1));
    // Locals, so that the stores into the output do not send them back to memory every sample.
    const float step = dampStep, dryGain = dry, wetGain = wet;
    float damping[2] = { dampLeft, dampRight };
    float sum = taken, loudest = loudestPush;
    for (int done = 0; done < numSamples; done += most)
    {
        const int count = std::min (most, numSamples - done);
        float* blockLeft = left + done;
        float* blockRight = right + done;
        float a[maxPiece], b[maxPiece], pushLeft[maxPiece], pushRight[maxPiece];
        DelayLine::interpolatedRun (lineLeft, lineRight, size, leftLine.writeIndex, delay, a, b, count);
        for (int k = 0; k < count; ++k)
        {
            damping[0] += (a[k] - damping[0]) * step;
            damping[1] += (b[k] - damping[1]) * step;
            const float inL = blockLeft[k];
            const float inR = blockRight[k];
            pushLeft[k] = 0.5f * (inL + inR) + feedback * damping[1];
            pushRight[k] = feedback * damping[0];
            loudest = std::max (loudest, std::max (std::abs (pushLeft[k]), std::abs (pushRight[k])));
            sum += inL + inR;
            blockLeft[k] = dryGain * inL + wetGain * a[k];
            blockRight[k] = dryGain * inR + wetGain * b[k];
        }
        leftLine.pushBlock (pushLeft, count);
        rightLine.pushBlock (pushRight, count);
    }
    dampLeft = damping[0];
    dampRight = damping[1];
    taken = sum;
    loudestPush = loudest;
}

//==============================================================================
namespace
{
constexpr float reverbLineSeconds[ReverbFdn::numLines] = { 0.0297f, 0.0371f, 0.0411f, 0.0437f,
                                                           0.0531f, 0.0593f, 0.0679f, 0.0731f };
constexpr float reverbInputSigns[ReverbFdn::numLines] = { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };
// How each line enters the two outputs: added to or taken from the sum so far, line 0 first.
constexpr bool reverbTapAdds[2][ReverbFdn::numLines] = { { true, true, false, true, false, true, true, false },
                                                         { true, false, true, true, true, false, true, false } };
constexpr float invSqrt8 = 0.35355338f;
constexpr int modRefresh = 32;   // samples between two takes of the modulation from the table

// One sample of the network past the lines' damping: y, the eight damped reads, are mixed by an
// unnormalised Walsh-Hadamard matrix (natural order, butterflies of span 1, 2, 4) with the input
// into the eight pushes, and tapped into the two outputs. The lanes run these very operations.
inline void mixLines (const float* y, float x, float* push, float& loudestPush, float& tapL, float& tapR) noexcept
{
    std::array<float, ReverbFdn::numLines> h;
    std::copy_n (y, ReverbFdn::numLines, h.begin());
    for (int span = 1; span < ReverbFdn::numLines; span *= 2)
        for (int start = 0; start < ReverbFdn::numLines; start += 2 * span)
            for (int j = start; j < start + span; ++j)
            {
                const float a = h[(size_t) j];
                const float b = h[(size_t) (j + span)];
                h[(size_t) j] = a + b;
                h[(size_t) (j + span)] = a - b;
            }
    for (int i = 0; i < ReverbFdn::numLines; ++i)
    {
        push[i] = reverbInputSigns[i] * x + h[(size_t) i] * invSqrt8;
        loudestPush = std::max (loudestPush, std::abs (push[i]));
    }
    float taps[2] = { y[0], y[0] };
    for (int side = 0; side < 2; ++side)
        for (int i = 1; i < ReverbFdn::numLines; ++i)
            taps[side] = reverbTapAdds[side][i] ? taps[side] + y[i] : taps[side] - y[i];
    tapL = taps[0];
    tapR = taps[1];
}
} // namespace

void ReverbFdn::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    const float rate = (float) sampleRate;
    preDelay.resize ((int) (sampleRate * 0.11) + 4);
    for (int i = 0; i < numLines; ++i)
    {
        const auto u = (size_t) i;
        lineLengths[u] = rate * reverbLineSeconds[i] * 1.4f;
        lines[u].resize ((int) (lineLengths[u] + 64.0f) + 4);
        modStep[u] = (0.37f + 0.0481f * (float) i) / rate;
        modRotationSin[u] = (float) std::sin (twoPi * (double) modStep[u]);
        modRotationCos[u] = (float) std::cos (twoPi * (double) modStep[u]);
    }
    coefficients = {};
    reset();
}

void ReverbFdn::reset() noexcept
{
    preDelay.clear();
    for (auto& line : lines)
        line.clear();
    dampStates.fill (0.0f);
    modPhases.fill (0.0f);
    modCounter = 0;
    asleep = true;
    quietSamples = 0;
}

void ReverbFdn::updateCoefficients (const MasterFxParams& params) noexcept
{
    const float size = unitRange (params.reverbSize);
    const float damping = unitRange (params.reverbDamping);
    const float preDelaySetting = unitRange (params.reverbPreDelay);
    const float mix = unitRange (params.reverbMix);
    auto& c = coefficients;
    if (exactlyEqual (size, c.size) && exactlyEqual (damping, c.damping) && exactlyEqual (preDelaySetting, c.preDelay) && exactlyEqual (mix, c.mix))
        return;
    c.size = size;
    c.damping = damping;
    c.preDelay = preDelaySetting;
    c.mix = mix;

    const float sr = (float) sampleRate;
    const float scale = 0.55f + 0.45f * size;
    const float decaySeconds = 0.3f * std::pow (40.0f, size); // time to fall by 60 dB
    float energy = 0.0f;
    for (int i = 0; i < numLines; ++i)
    {
        const auto u = (size_t) i;
        c.length[u] = lineLengths[u] * scale;
        c.loss[u] = std::pow (10.0f, -3.0f * c.length[u] / (decaySeconds * sr));
        energy += 1.0f - c.loss[u] * c.loss[u];
    }
    energy *= 1.0f / 8.0f;

    c.wet = 1.6f * std::sqrt (energy) * mixWet (mix);
    c.dry = mixDry (mix);
    c.dampStep = 1.0f - std::exp (-(float) twoPi * 16000.0f * std::pow (0.1125f, damping) / sr);
    c.preDelaySamples = std::max (1.0f, preDelaySetting * 0.1f * sr);
}

void ReverbFdn::refreshModulation() noexcept
{
    // Line i's modulation is sin (2 pi phase + i). Every 32nd sample of the stream its sine and
    // cosine are taken from the table; in between they turn by the phase step's rotation. The
    // phases advance as always, so the result does not depend on how the stream is cut in blocks.
    constexpr float inverseTwoPi = (float) (1.0 / twoPi);
    float angles[2 * numLines], values[2 * numLines];
    for (int i = 0; i < numLines; ++i)
    {
        angles[i] = modPhases[(size_t) i] + (float) i * inverseTwoPi;
        angles[numLines + i] = angles[i] + 0.25f;
    }
    sineAtBlock (sineTable(), angles, values, 2 * numLines);
    std::copy_n (values, numLines, modSin.begin());
    std::copy_n (values + numLines, numLines, modCos.begin());
}

std::array<float, ReverbFdn::numLines> ReverbFdn::modulationCentres() const noexcept
{
    // The read position swings 6 samples either side of 8 behind the line's length.
    std::array<float, numLines> centre;
    for (int i = 0; i < numLines; ++i)
        centre[(size_t) i] = coefficients.length[(size_t) i] + 8.0f;
    return centre;
}

#if TESK_REVERB_LANES
// The modulation of four lines from `half` on, in a lane: the one-by-one loop's operations, four at once.
ReverbFdn::ModulationLane ReverbFdn::modulationLane (int half, const float* centre) const noexcept
{
    const auto at = (size_t) half;
    return { _mm_loadu_ps (&modSin[at]), _mm_loadu_ps (&modCos[at]), _mm_loadu_ps (&modPhases[at]),
             _mm_loadu_ps (&modRotationSin[at]), _mm_loadu_ps (&modRotationCos[at]), _mm_loadu_ps (&modStep[at]),
             _mm_loadu_ps (centre + half) };
}

void ReverbFdn::storeModulation (const ModulationLane& low, const ModulationLane& high) noexcept
{
    _mm_storeu_ps (&modSin[0], low.sine);
    _mm_storeu_ps (&modCos[0], low.cosine);
    _mm_storeu_ps (&modPhases[0], low.phase);
    _mm_storeu_ps (&modSin[4], high.sine);
    _mm_storeu_ps (&modCos[4], high.cosine);
    _mm_storeu_ps (&modPhases[4], high.phase);
}

__m128 ReverbFdn::ModulationLane::next() noexcept
{
    const __m128 delay = _mm_add_ps (centre, _mm_mul_ps (_mm_set1_ps (6.0f), sine));
    const __m128 nextSin = _mm_add_ps (_mm_mul_ps (sine, rotationCos), _mm_mul_ps (cosine, rotationSin));
    cosine = _mm_sub_ps (_mm_mul_ps (cosine, rotationCos), _mm_mul_ps (sine, rotationSin));
    sine = nextSin;
    return delay;
}

void ReverbFdn::ModulationLane::advancePhase (int samples) noexcept
{
    // A phase steps by far less than a cycle in a run between two takes from the table: where none
    // has reached 1 at the end, none wrapped on the way, and the plain sums are what the one-by-one
    // loop gives. Otherwise the run is taken again, sample by sample.
    const __m128 one = _mm_set1_ps (1.0f);
    __m128 p = phase;
    for (int j = 0; j < samples; ++j)
        p = _mm_add_ps (p, step);
    if (_mm_movemask_ps (_mm_cmpge_ps (p, one)) != 0)
    {
        p = phase;
        for (int j = 0; j < samples; ++j)
        {
            p = _mm_add_ps (p, step);
            p = _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, one), one));
        }
    }
    phase = p;
}
#endif

void ReverbFdn::advancePhases (int count) noexcept
{
    // The very steps the turning loops take, so that the phases come out as if they had run.
#if TESK_REVERB_LANES
    if (kernel != LaneKernel::scalar && kernelAvailable (LaneKernel::sse2))
    {
        const auto centre = modulationCentres();
        ModulationLane laneA = modulationLane (0, centre.data()), laneB = modulationLane (4, centre.data());
        laneA.advancePhase (count);
        laneB.advancePhase (count);
        _mm_storeu_ps (&modPhases[0], laneA.phase);
        _mm_storeu_ps (&modPhases[4], laneB.phase);
        return;
    }
#endif
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < numLines; ++i)
        {
            modPhases[(size_t) i] += modStep[(size_t) i];
            wrapPhase (modPhases[(size_t) i]);
        }
}

void ReverbFdn::modulate (float (*delays)[numLines], int count) noexcept
{
    const auto centre = modulationCentres();
    for (int k = 0; k < count;)
    {
        const int run = std::min (count - k, modRefresh - modCounter);
        // Nothing read and the run reaching the next take from the table: that take overwrites
        // the turned sine and cosine, so of the run only the phases are left to move on.
        if (delays == nullptr && modCounter + run == modRefresh)
        {
            advancePhases (run);
            modCounter = 0;
            k += run;
            continue;
        }
        if (modCounter == 0)
            refreshModulation();
#if TESK_REVERB_LANES
        if (kernel != LaneKernel::scalar && kernelAvailable (LaneKernel::sse2))
        {
            ModulationLane laneA = modulationLane (0, centre.data()), laneB = modulationLane (4, centre.data());
            for (int j = 0; j < run; ++j)
            {
                const __m128 delayA = laneA.next(), delayB = laneB.next();
                if (delays != nullptr)
                {
                    _mm_storeu_ps (delays[k + j], delayA);
                    _mm_storeu_ps (delays[k + j] + 4, delayB);
                }
            }
            laneA.advancePhase (run);
            laneB.advancePhase (run);
            storeModulation (laneA, laneB);
        }
        else
#endif
        {
            for (int j = 0; j < run; ++j)
                for (int i = 0; i < numLines; ++i)
                {
                    const auto u = (size_t) i;
                    if (delays != nullptr)
                        delays[k + j][i] = centre[u] + 6.0f * modSin[u];
                    const float nextSin = modSin[u] * modRotationCos[u] + modCos[u] * modRotationSin[u];
                    modCos[u] = modCos[u] * modRotationCos[u] - modSin[u] * modRotationSin[u];
                    modSin[u] = nextSin;
                    modPhases[u] += modStep[u];
                    wrapPhase (modPhases[u]);
                }
        }
        modCounter = (modCounter + run) % modRefresh;
        k += run;
    }
}

namespace
{
// The widest kernel this processor runs the lines on, asked once.
const LaneKernel widestReverbKernel = widestLaneKernel (TESK_REVERB_LANES != 0, TESK_REVERB_WIDE_LANES != 0);
} // namespace

bool ReverbFdn::kernelAvailable (LaneKernel k) noexcept
{
    return laneKernelRuns (k, widestReverbKernel);
}

#if TESK_REVERB_LANES
namespace
{
// The second step of a piece, from sample `from` on: the damped reads y mixed into the pushes and
// the taps into the outputs, four samples across the lanes, the last few one by one.
void mixLanes (const float (*y)[ReverbFdn::numLines], const float* input, int from, int count, float* blockLeft,
               float* blockRight, float dryGain, float wetGain, float (*pushes)[ReverbFdn::maxBlock], float& loudestPush) noexcept
{
    constexpr int numLines = ReverbFdn::numLines;
    const __m128 scale = _mm_set1_ps (invSqrt8);
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 dry = _mm_set1_ps (dryGain), wet = _mm_set1_ps (wetGain);
    __m128 loudest = _mm_set1_ps (loudestPush);
    int k = from;
    for (; k + 4 <= count; k += 4)
    {
        // Four samples of each line side by side.
        __m128 v[numLines];
        for (int half = 0; half < numLines; half += 4)
        {
            __m128 r0 = _mm_load_ps (y[k] + half), r1 = _mm_load_ps (y[k + 1] + half);
            __m128 r2 = _mm_load_ps (y[k + 2] + half), r3 = _mm_load_ps (y[k + 3] + half);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            v[half] = r0;
            v[half + 1] = r1;
            v[half + 2] = r2;
            v[half + 3] = r3;
        }
        __m128 h[numLines];
        std::copy_n (v, numLines, h);
        for (int span = 1; span < numLines; span *= 2)
            for (int start = 0; start < numLines; start += 2 * span)
                for (int j = start; j < start + span; ++j)
                {
                    const __m128 a = h[j], b = h[j + span];
                    h[j] = _mm_add_ps (a, b);
                    h[j + span] = _mm_sub_ps (a, b);
                }
        const __m128 x = _mm_loadu_ps (input + k);
        for (int i = 0; i < numLines; ++i)
        {
            const __m128 push = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (reverbInputSigns[i]), x), _mm_mul_ps (h[i], scale));
            _mm_storeu_ps (pushes[i] + k, push);
            loudest = _mm_max_ps (loudest, _mm_and_ps (push, absMask));
        }
        __m128 taps[2] = { v[0], v[0] };
        for (int side = 0; side < 2; ++side)
            for (int i = 1; i < numLines; ++i)
                taps[side] = reverbTapAdds[side][i] ? _mm_add_ps (taps[side], v[i]) : _mm_sub_ps (taps[side], v[i]);
        const __m128 tapL = taps[0], tapR = taps[1];
        _mm_storeu_ps (blockLeft + k, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (blockLeft + k)),
                                                  _mm_mul_ps (_mm_mul_ps (wet, tapL), scale)));
        _mm_storeu_ps (blockRight + k, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (blockRight + k)),
                                                   _mm_mul_ps (_mm_mul_ps (wet, tapR), scale)));
    }
    // The largest of non-negative values that are not NaN: the order of the comparisons does not matter.
    alignas (16) float peaks[4];
    _mm_store_ps (peaks, loudest);
    loudestPush = std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
    for (; k < count; ++k)
    {
        float push[numLines], tapL, tapR;
        mixLines (y[k], input[k], push, loudestPush, tapL, tapR);
        for (int i = 0; i < numLines; ++i)
            pushes[i][k] = push[i];
        blockLeft[k] = dryGain * blockLeft[k] + wetGain * tapL * invSqrt8;
        blockRight[k] = dryGain * blockRight[k] + wetGain * tapR * invSqrt8;
    }
}

#if TESK_REVERB_WIDE_LANES
// The modulation of the eight lines in one register: the four-lane ModulationLane's operations.
struct WideModulation
{
    __m256 sine, cosine, phase, rotationSin, rotationCos, step, centre;

    TESK_AVX2_TARGET static WideModulation load (const float* sin, const float* cos, const float* phases, const float* rotationSin,
                                                 const float* rotationCos, const float* steps, const float* centres) noexcept
    {
        return { _mm256_loadu_ps (sin), _mm256_loadu_ps (cos), _mm256_loadu_ps (phases), _mm256_loadu_ps (rotationSin),
                 _mm256_loadu_ps (rotationCos), _mm256_loadu_ps (steps), _mm256_loadu_ps (centres) };
    }

    TESK_AVX2_TARGET void store (float* sin, float* cos, float* phases) const noexcept
    {
        _mm256_storeu_ps (sin, sine);
        _mm256_storeu_ps (cos, cosine);
        _mm256_storeu_ps (phases, phase);
    }

    TESK_AVX2_TARGET __m256 next() noexcept
    {
        const __m256 delay = _mm256_add_ps (centre, _mm256_mul_ps (_mm256_set1_ps (6.0f), sine));
        const __m256 nextSin = _mm256_add_ps (_mm256_mul_ps (sine, rotationCos), _mm256_mul_ps (cosine, rotationSin));
        cosine = _mm256_sub_ps (_mm256_mul_ps (cosine, rotationCos), _mm256_mul_ps (sine, rotationSin));
        sine = nextSin;
        return delay;
    }

    TESK_AVX2_TARGET void advancePhase (int samples) noexcept
    {
        const __m256 one = _mm256_set1_ps (1.0f);
        __m256 p = phase;
        for (int j = 0; j < samples; ++j)
            p = _mm256_add_ps (p, step);
        if (_mm256_movemask_ps (_mm256_cmp_ps (p, one, _CMP_GE_OS)) != 0)
        {
            p = phase;
            for (int j = 0; j < samples; ++j)
            {
                p = _mm256_add_ps (p, step);
                p = _mm256_sub_ps (p, _mm256_and_ps (_mm256_cmp_ps (p, one, _CMP_GE_OS), one));
            }
        }
        phase = p;
    }
};

// Two lines' pairs of neighbours, from p and from q, in one register: p's two, then q's.
TESK_AVX2_TARGET inline __m128 neighbourPairs (const float* p, const float* q) noexcept
{
    return _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)), reinterpret_cast<const __m64*> (q));
}

// mixLanes eight samples across the lanes while eight remain; returns where it stopped.
TESK_AVX2_TARGET int mixWideLanes (const float (*y)[ReverbFdn::numLines], const float* input, int count, float* blockLeft,
                                   float* blockRight, float dryGain, float wetGain, float (*pushes)[ReverbFdn::maxBlock],
                                   float& loudestPush) noexcept
{
    constexpr int numLines = ReverbFdn::numLines;
    const __m256 scale = _mm256_set1_ps (invSqrt8);
    const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 dry = _mm256_set1_ps (dryGain), wet = _mm256_set1_ps (wetGain);
    __m256 loudest = _mm256_set1_ps (loudestPush);
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        // Eight samples of each line side by side: an eight by eight transpose.
        __m256 t[8], u[8], v[numLines];
        for (int j = 0; j < 8; j += 2)
        {
            const __m256 r0 = _mm256_load_ps (y[k + j]), r1 = _mm256_load_ps (y[k + j + 1]);
            t[j] = _mm256_unpacklo_ps (r0, r1);
            t[j + 1] = _mm256_unpackhi_ps (r0, r1);
        }
        for (int j = 0; j < 8; j += 4)
        {
            u[j] = _mm256_shuffle_ps (t[j], t[j + 2], _MM_SHUFFLE (1, 0, 1, 0));
            u[j + 1] = _mm256_shuffle_ps (t[j], t[j + 2], _MM_SHUFFLE (3, 2, 3, 2));
            u[j + 2] = _mm256_shuffle_ps (t[j + 1], t[j + 3], _MM_SHUFFLE (1, 0, 1, 0));
            u[j + 3] = _mm256_shuffle_ps (t[j + 1], t[j + 3], _MM_SHUFFLE (3, 2, 3, 2));
        }
        for (int i = 0; i < 4; ++i)
        {
            v[i] = _mm256_permute2f128_ps (u[i], u[i + 4], 0x20);
            v[i + 4] = _mm256_permute2f128_ps (u[i], u[i + 4], 0x31);
        }
        __m256 h[numLines];
        std::copy_n (v, numLines, h);
        for (int span = 1; span < numLines; span *= 2)
            for (int start = 0; start < numLines; start += 2 * span)
                for (int j = start; j < start + span; ++j)
                {
                    const __m256 a = h[j], b = h[j + span];
                    h[j] = _mm256_add_ps (a, b);
                    h[j + span] = _mm256_sub_ps (a, b);
                }
        const __m256 x = _mm256_loadu_ps (input + k);
        for (int i = 0; i < numLines; ++i)
        {
            const __m256 push = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (reverbInputSigns[i]), x), _mm256_mul_ps (h[i], scale));
            _mm256_storeu_ps (pushes[i] + k, push);
            loudest = _mm256_max_ps (loudest, _mm256_and_ps (push, absMask));
        }
        __m256 taps[2] = { v[0], v[0] };
        for (int side = 0; side < 2; ++side)
            for (int i = 1; i < numLines; ++i)
                taps[side] = reverbTapAdds[side][i] ? _mm256_add_ps (taps[side], v[i]) : _mm256_sub_ps (taps[side], v[i]);
        _mm256_storeu_ps (blockLeft + k, _mm256_add_ps (_mm256_mul_ps (dry, _mm256_loadu_ps (blockLeft + k)),
                                                        _mm256_mul_ps (_mm256_mul_ps (wet, taps[0]), scale)));
        _mm256_storeu_ps (blockRight + k, _mm256_add_ps (_mm256_mul_ps (dry, _mm256_loadu_ps (blockRight + k)),
                                                         _mm256_mul_ps (_mm256_mul_ps (wet, taps[1]), scale)));
    }
    const __m128 four = _mm_max_ps (_mm256_castps256_ps128 (loudest), _mm256_extractf128_ps (loudest, 1));
    alignas (16) float peaks[4];
    _mm_store_ps (peaks, four);
    loudestPush = std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
    return k;
}
#endif
} // namespace

// A piece of the stream in lanes, per line the very operations of the one-by-one loop in the same
// order, so both give the same samples bit for bit (the tests hold them to it). Every read of the
// piece lies further back than the piece is long, so it takes nothing the piece pushes: first the
// reads and the damping of every sample (lines across the lanes), then the mixing and the taps
// (samples across the lanes), last the pushes, a run per line.
void ReverbFdn::runLanes (float* blockLeft, float* blockRight, int count, const float* input, float* const* data, const int* sizes, int* writes, float* damp,
                          float& loudestPush) noexcept
{
    static_assert (numLines == 8, "two lanes of four lines, or one of eight");
    alignas (32) float y[maxBlock][numLines];
    alignas (32) float pushes[numLines][maxBlock];
    int mixed = 0;
#if TESK_REVERB_WIDE_LANES
    if (kernel == LaneKernel::avx2 && kernelAvailable (kernel))
    {
        readWideLanes (count, data, sizes, writes, damp, y);
        mixed = mixWideLanes (y, input, count, blockLeft, blockRight, coefficients.dry, coefficients.wet, pushes, loudestPush);
    }
    else
#endif
    {
        readLanes (count, data, sizes, writes, damp, y);
    }
    mixLanes (y, input, mixed, count, blockLeft, blockRight, coefficients.dry, coefficients.wet, pushes, loudestPush);

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.writeIndex = writes[i];
        line.pushBlock (pushes[i], count);
        writes[i] = line.writeIndex;
    }
}

void ReverbFdn::readLanes (int count, float* const* data, const int* sizes, const int* writes, float* damp,
                           float (*y)[numLines]) noexcept
{
    const auto& c = coefficients;
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128i sizeIntA = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (sizes));
    const __m128i sizeIntB = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (sizes + 4));
    const __m128 sizeA = _mm_cvtepi32_ps (sizeIntA), sizeB = _mm_cvtepi32_ps (sizeIntB);
    // A read from the last sample on takes its neighbour from the start of the line.
    const __m128 lastA = _mm_sub_ps (sizeA, one), lastB = _mm_sub_ps (sizeB, one);
    const __m128 lossA = _mm_loadu_ps (c.loss.data()), lossB = _mm_loadu_ps (c.loss.data() + 4);
    const __m128 step = _mm_set1_ps (c.dampStep);

    // Where each line reads: the write position less the delay, brought into the line.
    // Where no wrap applies, p + 0 and p - 0 are p itself: w - d is never -0 for a delay above 0.
    // Below zero is the sign bit alone, as w - d is never -0.
    auto position = [] (__m128 write, __m128 delay, __m128 size)
    {
        __m128 p = _mm_sub_ps (write, delay);
        const __m128 below = _mm_castsi128_ps (_mm_srai_epi32 (_mm_castps_si128 (p), 31));
        p = _mm_add_ps (p, _mm_and_ps (below, size));
        return _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, size), size));
    };
    // Four lines' interpolated reads; a line's two neighbours come in one load unless the pair
    // straddles the end of the line.
    auto readFour = [] (__m128 p, __m128 lastIndex, float* const* lineData, const int* lineSizes)
    {
        const __m128i at = _mm_cvttps_epi32 (p);
        const __m128 frac = _mm_sub_ps (p, _mm_cvtepi32_ps (at));
        alignas (16) int index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), at);
        __m128 a, b;
        if (_mm_movemask_ps (_mm_cmpge_ps (p, lastIndex)) == 0)
        {
            gatherNeighbours (lineData[0] + index[0], lineData[1] + index[1], lineData[2] + index[2],
                              lineData[3] + index[3], a, b);
        }
        else
        {
            const auto after = [&] (int j) { return lineData[j][index[j] + 1 < lineSizes[j] ? index[j] + 1 : 0]; };
            a = _mm_setr_ps (lineData[0][index[0]], lineData[1][index[1]], lineData[2][index[2]], lineData[3][index[3]]);
            b = _mm_setr_ps (after (0), after (1), after (2), after (3));
        }
        return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac));
    };

    __m128 writeA = _mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (writes)));
    __m128 writeB = _mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (writes + 4)));
    __m128 dampA = _mm_loadu_ps (damp), dampB = _mm_loadu_ps (damp + 4);
    const auto centre = modulationCentres();
    ModulationLane modA = modulationLane (0, centre.data()), modB = modulationLane (4, centre.data());
    for (int k = 0; k < count;)
    {
        if (modCounter == 0)
        {
            storeModulation (modA, modB);
            refreshModulation();
            modA = modulationLane (0, centre.data());
            modB = modulationLane (4, centre.data());
        }
        const int run = std::min (count - k, modRefresh - modCounter);
        modCounter = (modCounter + run) % modRefresh;
        modA.advancePhase (run);
        modB.advancePhase (run);
        for (const int end = k + run; k < end; ++k)
        {
            const __m128 oA = readFour (position (writeA, modA.next(), sizeA), lastA, data, sizes);
            const __m128 oB = readFour (position (writeB, modB.next(), sizeB), lastB, data + 4, sizes + 4);
            dampA = _mm_add_ps (dampA, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (oA, lossA), dampA), step));
            dampB = _mm_add_ps (dampB, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (oB, lossB), dampB), step));
            _mm_store_ps (y[k], dampA);
            _mm_store_ps (y[k] + 4, dampB);
            // The write positions move on in float, exact for any line length a float holds.
            writeA = _mm_add_ps (writeA, one);
            writeA = _mm_sub_ps (writeA, _mm_and_ps (_mm_cmpge_ps (writeA, sizeA), sizeA));
            writeB = _mm_add_ps (writeB, one);
            writeB = _mm_sub_ps (writeB, _mm_and_ps (_mm_cmpge_ps (writeB, sizeB), sizeB));
        }
    }
    storeModulation (modA, modB);
    _mm_storeu_ps (damp, dampA);
    _mm_storeu_ps (damp + 4, dampB);
}

#if TESK_REVERB_WIDE_LANES
// readLanes with the eight lines in one register of AVX2: the same operations on each line.
TESK_AVX2_TARGET void ReverbFdn::readWideLanes (int count, float* const* data, const int* sizes, const int* writes,
                                                float* damp, float (*y)[numLines]) noexcept
{
    const auto& c = coefficients;
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 size = _mm256_cvtepi32_ps (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (sizes)));
    const __m256 last = _mm256_sub_ps (size, one);
    const __m256 loss = _mm256_loadu_ps (c.loss.data());
    const __m256 step = _mm256_set1_ps (c.dampStep);
    // A piece is shorter than every line, so the write position of its sample k, an integer held
    // exactly, is the first one plus k less at most one line length.
    const __m256 firstWrite = _mm256_cvtepi32_ps (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (writes)));
    __m256 ahead = _mm256_setzero_ps();
    __m256 dampState = _mm256_loadu_ps (damp);
    const auto centre = modulationCentres();
    auto mod = WideModulation::load (modSin.data(), modCos.data(), modPhases.data(), modRotationSin.data(),
                                     modRotationCos.data(), modStep.data(), centre.data());
    for (int k = 0; k < count;)
    {
        if (modCounter == 0)
        {
            mod.store (modSin.data(), modCos.data(), modPhases.data());
            refreshModulation();
            mod = WideModulation::load (modSin.data(), modCos.data(), modPhases.data(), modRotationSin.data(),
                                        modRotationCos.data(), modStep.data(), centre.data());
        }
        const int run = std::min (count - k, modRefresh - modCounter);
        modCounter = (modCounter + run) % modRefresh;
        mod.advancePhase (run);
        for (const int end = k + run; k < end; ++k)
        {
            __m256 write = _mm256_add_ps (firstWrite, ahead);
            write = _mm256_sub_ps (write, _mm256_and_ps (_mm256_cmp_ps (write, size, _CMP_GE_OS), size));
            ahead = _mm256_add_ps (ahead, one);

            // The read positions, brought into the lines as readLanes does.
            __m256 p = _mm256_sub_ps (write, mod.next());
            const __m256 below = _mm256_castsi256_ps (_mm256_srai_epi32 (_mm256_castps_si256 (p), 31));
            p = _mm256_add_ps (p, _mm256_and_ps (below, size));
            p = _mm256_sub_ps (p, _mm256_and_ps (_mm256_cmp_ps (p, size, _CMP_GE_OS), size));

            const __m256i at = _mm256_cvttps_epi32 (p);
            const __m256 frac = _mm256_sub_ps (p, _mm256_cvtepi32_ps (at));
            alignas (32) int index[numLines];
            _mm256_store_si256 (reinterpret_cast<__m256i*> (index), at);
            __m256 a, b;
            if (_mm256_movemask_ps (_mm256_cmp_ps (p, last, _CMP_GE_OS)) == 0)
            {
                // Lines 0, 1, 4, 5 and 2, 3, 6, 7 side by side, so one in-lane shuffle sorts them.
                const __m256 early = _mm256_insertf128_ps (
                    _mm256_castps128_ps256 (neighbourPairs (data[0] + index[0], data[1] + index[1])),
                    neighbourPairs (data[4] + index[4], data[5] + index[5]), 1);
                const __m256 late = _mm256_insertf128_ps (
                    _mm256_castps128_ps256 (neighbourPairs (data[2] + index[2], data[3] + index[3])),
                    neighbourPairs (data[6] + index[6], data[7] + index[7]), 1);
                a = _mm256_shuffle_ps (early, late, _MM_SHUFFLE (2, 0, 2, 0));
                b = _mm256_shuffle_ps (early, late, _MM_SHUFFLE (3, 1, 3, 1));
            }
            else
            {
                // A pair straddles the end of its line: its second neighbour is the line's first sample.
                alignas (32) float here[numLines], after[numLines];
                for (int i = 0; i < numLines; ++i)
                {
                    here[i] = data[i][index[i]];
                    after[i] = data[i][index[i] + 1 < sizes[i] ? index[i] + 1 : 0];
                }
                a = _mm256_load_ps (here);
                b = _mm256_load_ps (after);
            }
            const __m256 o = _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), frac));
            dampState = _mm256_add_ps (dampState, _mm256_mul_ps (_mm256_sub_ps (_mm256_mul_ps (o, loss), dampState), step));
            _mm256_store_ps (y[k], dampState);
        }
    }
    mod.store (modSin.data(), modCos.data(), modPhases.data());
    _mm256_storeu_ps (damp, dampState);
}
#endif
#endif

void ReverbFdn::process (float* left, float* right, int numSamples, const MasterFxParams& params) noexcept
{
    if (! isReady (preDelay) || ! std::all_of (lines.begin(), lines.end(), isReady))
        return;

    updateCoefficients (params);
    const auto& c = coefficients;

    const bool silentInput = isSilent (left, numSamples) && isSilent (right, numSamples);
    if (asleep && silentInput)
    {
        modulate (nullptr, numSamples);
        preDelay.skipSilence (numSamples);
        for (auto& line : lines)
            line.skipSilence (numSamples);
        clearInPieces (preDelay, numSamples);
        for (auto& line : lines)
            clearInPieces (line, numSamples);
        return;
    }
    asleep = false;
    clearAheadOfReads (preDelay, c.preDelaySamples, c.preDelaySamples, numSamples);
    // The modulation's 6 samples either side of the centre, and one for the turning sine's drift.
    const auto centre = modulationCentres();
    for (int i = 0; i < numLines; ++i)
        clearAheadOfReads (lines[(size_t) i], centre[(size_t) i] - 7.0f, centre[(size_t) i] + 7.0f, numSamples);
    float taken = 0.0f;   // all this block put into the lines: a NaN or infinity shows in the sum

    // The modulation swings the read by at most 6 samples (and a hair of rounding) around 8 past
    // the length: every line must hold the longest read, and for a piece to take its reads before
    // its pushes, the shortest read must lie further back than the piece is long.
    bool usable = true;
    float shortest = c.length[0];
    for (int i = 0; i < numLines; ++i)
    {
        usable = usable && c.length[(size_t) i] + 15.0f < (float) lines[(size_t) i].capacity();
        shortest = std::min (shortest, c.length[(size_t) i]);
    }
    const bool readsBeforePushes = usable && shortest > (float) maxBlock;

    float loudestPush = 0.0f;
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        float* blockLeft = left + done;
        float* blockRight = right + done;

        // The pre-delayed input of the whole piece first, and for the one-by-one loop the modulated
        // read positions too (the lanes turn the modulation as they read): neither depends on the lines.
        alignas (16) float delays[maxBlock][numLines];
        const bool lanes = TESK_REVERB_LANES && readsBeforePushes && kernel != LaneKernel::scalar
                           && kernelAvailable (LaneKernel::sse2);
        if (! lanes)
            modulate (delays, count);
        float input[maxBlock];
        for (int k = 0; k < count; ++k)
        {
            input[k] = 0.5f * (blockLeft[k] + blockRight[k]);
            taken += input[k];
        }
        preDelay.pushThenRead (input, input, count, c.preDelaySamples);

        // The lines' state in locals, so that the stores into the output do not force it back to
        // memory every sample. Each line reads before it takes this sample's push, as DelayLine does.
        float* data[numLines];
        int sizes[numLines], writes[numLines];
        float damp[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            data[i] = line.buffer.data();
            sizes[i] = line.capacity();
            writes[i] = line.writeIndex;
            damp[i] = dampStates[(size_t) i];
        }

        int k = 0;
#if TESK_REVERB_LANES
        if (lanes)
        {
            k = count;
            runLanes (blockLeft, blockRight, count, input, data, sizes, writes, damp, loudestPush);
        }
#endif
        for (; k < count; ++k)
        {
            float y[numLines];
            for (int i = 0; i < numLines; ++i)
            {
                float o;
                if (usable)
                    o = DelayLine::interpolated (data[i], sizes[i], writes[i], delays[k][i]);
                else
                {
                    lines[(size_t) i].writeIndex = writes[i];
                    o = lines[(size_t) i].read (delays[k][i]);
                }
                damp[i] += (o * c.loss[(size_t) i] - damp[i]) * c.dampStep;
                y[i] = damp[i];
            }

            float push[numLines], tapL, tapR;
            mixLines (y, input[k], push, loudestPush, tapL, tapR);
            for (int i = 0; i < numLines; ++i)
            {
                data[i][writes[i]] = push[i];
                if (++writes[i] >= sizes[i])
                    writes[i] = 0;
            }
            blockLeft[k] = c.dry * blockLeft[k] + c.wet * tapL * invSqrt8;
            blockRight[k] = c.dry * blockRight[k] + c.wet * tapR * invSqrt8;
        }

        for (int i = 0; i < numLines; ++i)
        {
            lines[(size_t) i].writeIndex = writes[i];
            dampStates[(size_t) i] = damp[i];
        }
    }

    int span = preDelay.capacity();
    for (const auto& line : lines)
        span = std::max (span, line.capacity());
    if (stillQuiet (quietSamples, loudestPush, numSamples, span) && silentInput)
    {
        // The modulation keeps its phases, as it would running through the silence.
        preDelay.startClearing();
        for (auto& line : lines)
            line.startClearing();
        dampStates.fill (0.0f);
        asleep = true;
        quietSamples = 0;
    }

    for (const float state : dampStates)
        taken += state;
    silenceIfNotFinite (*this, taken, left, right, numSamples);
}

//==============================================================================
namespace
{
// The largest of n peaks (none of them a NaN), four at a time where the processor allows: for
// such values the order of the comparisons does not change the result.
float largest (const float* peak, int n) noexcept
{
    float most = 0.0f;
    int j = 0;
#if TESK_REVERB_LANES
    __m128 lanes = _mm_setzero_ps();
    for (; fourLanesRun() && j + 4 <= n; j += 4)
        lanes = _mm_max_ps (lanes, _mm_loadu_ps (peak + j));
    alignas (16) float four[4];
    _mm_store_ps (four, lanes);
    most = std::max (std::max (four[0], four[1]), std::max (four[2], four[3]));
#endif
    for (; j < n; ++j)
        most = peak[j] > most ? peak[j] : most;
    return most;
}

// The last guard before the host: a sample that is not a number counts as silence. The inputs so
// made safe, and each sample's peak of the two sides.
void safeInputs (const float* left, const float* right, float* inL, float* inR, float* entering, int n) noexcept
{
    int k = 0;
#if TESK_REVERB_LANES
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinite = _mm_set1_ps (std::numeric_limits<float>::infinity());
    for (; k + 4 <= n; k += 4)
    {
        const __m128 l = _mm_loadu_ps (left + k), r = _mm_loadu_ps (right + k);
        const __m128 sizeL = _mm_and_ps (l, absMask), sizeR = _mm_and_ps (r, absMask);
        const __m128 finiteL = _mm_cmplt_ps (sizeL, infinite), finiteR = _mm_cmplt_ps (sizeR, infinite);
        _mm_store_ps (inL + k, _mm_and_ps (l, finiteL));
        _mm_store_ps (inR + k, _mm_and_ps (r, finiteR));
        // Two magnitudes, neither -0 nor NaN: the larger is the same whichever way it is asked.
        _mm_store_ps (entering + k, _mm_max_ps (_mm_and_ps (sizeL, finiteL), _mm_and_ps (sizeR, finiteR)));
    }
#endif
    for (; k < n; ++k)
    {
        inL[k] = std::isfinite (left[k]) ? left[k] : 0.0f;
        inR[k] = std::isfinite (right[k]) ? right[k] : 0.0f;
        entering[k] = std::max (std::abs (inL[k]), std::abs (inR[k]));
    }
}

// The window's delayed samples out at their gains, held to full scale, and the new ones in. The
// delayed samples and the gains are finite, so their products are never NaN and clamp in lanes
// as one by one.
void delayAtGains (float* heldLeft, float* heldRight, const float* inL, const float* inR, const float* gains,
                   float* outL, float* outR, int n) noexcept
{
    int k = 0;
#if TESK_REVERB_LANES
    const __m128 low = _mm_set1_ps (-1.0f), high = _mm_set1_ps (1.0f);
    for (; k + 4 <= n; k += 4)
    {
        const __m128 g = _mm_loadu_ps (gains + k);
        const __m128 l = _mm_mul_ps (_mm_loadu_ps (heldLeft + k), g), r = _mm_mul_ps (_mm_loadu_ps (heldRight + k), g);
        _mm_storeu_ps (heldLeft + k, _mm_loadu_ps (inL + k));
        _mm_storeu_ps (heldRight + k, _mm_loadu_ps (inR + k));
        _mm_storeu_ps (outL + k, _mm_min_ps (_mm_max_ps (l, low), high));
        _mm_storeu_ps (outR + k, _mm_min_ps (_mm_max_ps (r, low), high));
    }
#endif
    for (; k < n; ++k)
    {
        const float dL = heldLeft[k], dR = heldRight[k];
        heldLeft[k] = inL[k];
        heldRight[k] = inR[k];
        outL[k] = std::clamp (dL * gains[k], -1.0f, 1.0f);
        outR[k] = std::clamp (dR * gains[k], -1.0f, 1.0f);
    }
}
} // namespace

void OutputLimiter::prepare (double sampleRate)
{
    const double rate = usableSampleRate (sampleRate);
    window = std::max (8, (int) std::lround (0.0015 * rate));
    // Covers all but e^-5 of a step within one window.
    attack = (float) (1.0 - std::exp (-1.0 / ((double) window / 5.0)));
    release = (float) std::exp (-1.0 / (0.12 * rate));
    delayLeft.resize ((size_t) window);
    delayRight.resize ((size_t) window);
    peaks.resize ((size_t) window);
    reset();
}

void OutputLimiter::reset() noexcept
{
    std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill (delayRight.begin(), delayRight.end(), 0.0f);
    std::fill (peaks.begin(), peaks.end(), 0.0f);
    position = 0;
    gain = 1.0f;
    windowPeak = 0.0f;
    silentRun = window;
}

void OutputLimiter::process (float* left, float* right, int numSamples) noexcept
{
    const auto size = (size_t) window;
    if (window <= 0 || peaks.size() != size || delayLeft.size() != size || delayRight.size() != size)
        return;

    // A window of exact zeros taking in more: the gain recovers as it would, zeros come out.
    if (silentRun >= window && isExactlyZero (windowPeak) && isSilent (left, numSamples) && isSilent (right, numSamples))
    {
        // Once a step leaves the gain where it was, so do all the steps after it.
        for (int k = 0; k < numSamples && gain < 1.0f; ++k)
        {
            const float next = 1.0f + (gain - 1.0f) * release;
            if (exactlyEqual (next, gain))
                break;
            gain = next;
        }
        position = (int) (((long long) position + numSamples) % window);
        return;
    }

    constexpr float ceiling = 0.891f;
    // The running state in locals, so that the stores into the output do not force it back to
    // memory every sample.
    float* peak = peaks.data();
    float* heldLeft = delayLeft.data();
    float* heldRight = delayRight.data();
    int at = position;
    float g = gain, loudest = windowPeak;
    int run = silentRun;

    // The gain glides toward the target: down at the attack's rate, back up at the release's.
    auto glide = [&] (float target) noexcept
    {
        if (g > target)
            g += (target - g) * attack;
        else
            g = target + (g - target) * release;
    };
    // A sample into the window's delay; the one it lets out leaves at the current gain.
    auto pass = [&] (int k, float inL, float inR) noexcept
    {
        run = isExactlyZero (inL) && isExactlyZero (inR) ? std::min (run + 1, window) : 0;
        const float dL = heldLeft[at];
        const float dR = heldRight[at];
        heldLeft[at] = inL;
        heldRight[at] = inR;
        if (++at >= window)
            at = 0;

        left[k] = std::clamp (dL * g, -1.0f, 1.0f);
        right[k] = std::clamp (dR * g, -1.0f, 1.0f);
    };

    // Nothing in the window nor in this block above the ceiling: every sample's target gain is 1,
    // so the window's maximum is needed only at the end, found by one scan instead of one each
    // time the loudest sample leaves. The gain moves as it would, the samples are only delayed.
    bool underCeiling = loudest <= ceiling;
    for (int k = 0; k < numSamples; ++k)
        underCeiling = underCeiling && std::abs (left[k]) <= ceiling && std::abs (right[k]) <= ceiling;
    if (underCeiling)
    {
        const float resting = g;
        glide (1.0f);
        if (exactlyEqual (g, resting))
        {
            // The gain rests (at 1, or just below it where the release's step has fallen under the
            // float resolution): every sample leaves at this gain, none of them near full scale.
            g = resting;
            int lastSound = -1;
            for (int k = 0; k < numSamples; ++k)
                lastSound = ! isExactlyZero (left[k]) || ! isExactlyZero (right[k]) ? k : lastSound;
            run = lastSound < 0 ? std::min (run + numSamples, window) : std::min (numSamples - 1 - lastSound, window);
            for (int k = 0; k < numSamples;)
            {
                const int stretch = std::min (numSamples - k, window - at);
                for (int j = 0; j < stretch; ++j)
                {
                    const float inL = left[k + j], inR = right[k + j];
                    peak[at + j] = std::max (std::abs (inL), std::abs (inR));
                    left[k + j] = heldLeft[at + j] * g;
                    right[k + j] = heldRight[at + j] * g;
                    heldLeft[at + j] = inL;
                    heldRight[at + j] = inR;
                }
                k += stretch;
                at = at + stretch >= window ? 0 : at + stretch;
            }
        }
        else
        {
            g = resting;
            for (int k = 0; k < numSamples; ++k)
            {
                const float inL = left[k];
                const float inR = right[k];
                peak[at] = std::max (std::abs (inL), std::abs (inR));
                glide (1.0f);
                pass (k, inL, inR);
            }
        }
        loudest = largest (peak, window);
    }
    else if (kernel != LaneKernel::scalar && fourLanesRun())
    {
        // The loop below in pieces of three steps: the inputs made safe and their peaks, in lanes;
        // the window's maximum and the gain's glide, sample by sample; last the delayed samples
        // out at their gains, in lanes.
        constexpr int piece = 64;
        for (int done = 0; done < numSamples; done += piece)
        {
            const int n = std::min (piece, numSamples - done);
            float* blockLeft = left + done;
            float* blockRight = right + done;
            alignas (16) float inL[piece], inR[piece], entering[piece], gains[piece];
            safeInputs (blockLeft, blockRight, inL, inR, entering, n);
            int lastSound = -1;
            for (int k = 0; k < n; ++k)
                lastSound = ! isExactlyZero (inL[k]) || ! isExactlyZero (inR[k]) ? k : lastSound;
            run = lastSound < 0 ? std::min (run + n, window) : std::min (n - 1 - lastSound, window);

            int slot = at;
            for (int k = 0; k < n; ++k)
            {
                const float leaving = peak[slot];
                peak[slot] = entering[k];
                if (entering[k] >= loudest)
                    loudest = entering[k];
                else if (leaving >= loudest)
                    loudest = largest (peak, window);
                glide (loudest > ceiling ? ceiling / loudest : 1.0f);
                gains[k] = g;
                slot = slot + 1 >= window ? 0 : slot + 1;
            }

            for (int k = 0; k < n;)
            {
                const int stretch = std::min (n - k, window - at);
                delayAtGains (heldLeft + at, heldRight + at, inL + k, inR + k, gains + k, blockLeft + k, blockRight + k, stretch);
                k += stretch;
                at = at + stretch >= window ? 0 : at + stretch;
            }
        }
    }
    else
    {
        for (int k = 0; k < numSamples; ++k)
        {
            // The last guard before the host: a sample that is not a number counts as silence.
            const float inL = std::isfinite (left[k]) ? left[k] : 0.0f;
            const float inR = std::isfinite (right[k]) ? right[k] : 0.0f;
            const float leaving = peak[at];
            const float entering = std::max (std::abs (inL), std::abs (inR));
            peak[at] = entering;

            // The window's maximum, exactly as a full scan finds it; the scan is needed only when
            // the loudest sample has just left the window.
            if (entering >= loudest)
                loudest = entering;
            else if (leaving >= loudest)
            {
                loudest = largest (peak, window);
            }

            glide (loudest > ceiling ? ceiling / loudest : 1.0f);
            pass (k, inL, inR);
        }
    }
    position = at;
    gain = g;
    windowPeak = loudest;
    silentRun = run;
}
