#include "engine/effects/MasterEffects.h"

#include "engine/dsp/SampleRates.h"
#include "engine/dsp/Silence.h"
#include "engine/dsp/SineTable.h"

#include <algorithm>
#include <cmath>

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
    const float dampStep = 1.0f - (float) std::exp (-twoPi * 800.0 * std::pow (20.0, (double) damping) / sampleRate);
    const double glideStep = 1.0 - std::exp (-1.0 / (0.08 * sampleRate));
    const float mix = unitRange (params.echoMix);
    const float wet = 1.1f * mixWet (mix);
    const float dry = mixDry (mix);
    const float feedback = 0.95f * unitRange (params.echoFeedback);

    const bool silentInput = isSilent (left, numSamples) && isSilent (right, numSamples);
    if (asleep && silentInput)
    {
        for (int k = 0; k < numSamples; ++k)
            currentDelay += (target - currentDelay) * glideStep;
        leftLine.skipSilence (numSamples);
        rightLine.skipSilence (numSamples);
        return;   // dry silence and a silent line: the buffers stay as they are
    }
    asleep = false;

    float taken = 0.0f;   // all this block put into the lines: a NaN or infinity shows in the sum
    float loudestPush = 0.0f;
    for (int k = 0; k < numSamples; ++k)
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

    silenceIfNotFinite (*this, taken + dampLeft + dampRight, left, right, numSamples);

    if (stillQuiet (quietSamples, loudestPush, numSamples, leftLine.capacity()) && silentInput)
    {
        leftLine.clear();
        rightLine.clear();
        dampLeft = dampRight = 0.0f;
        asleep = true;
        quietSamples = 0;
    }
}

//==============================================================================
namespace
{
constexpr float reverbLineSeconds[ReverbFdn::numLines] = { 0.0297f, 0.0371f, 0.0411f, 0.0437f,
                                                           0.0531f, 0.0593f, 0.0679f, 0.0731f };
constexpr float reverbInputSigns[ReverbFdn::numLines] = { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };
constexpr float invSqrt8 = 0.35355338f;
} // namespace

void ReverbFdn::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    const float rate = (float) sampleRate;
    preDelay.resize ((int) (sampleRate * 0.11) + 4);
    for (int i = 0; i < numLines; ++i)
    {
        lineLengths[(size_t) i] = rate * reverbLineSeconds[i] * 1.4f;
        lines[(size_t) i].resize ((int) (lineLengths[(size_t) i] + 64.0f) + 4);
    }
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

const float* ReverbFdn::nextModulation (const float* phaseStep) noexcept
{
    // Line i's modulation is sin (2 pi phase + i). Every 32nd sample of the stream its sine and
    // cosine are taken from the table; in between they turn by the phase step's rotation. The
    // phases advance as always, so the result does not depend on how the stream is cut in blocks.
    constexpr float inverseTwoPi = (float) (1.0 / twoPi);
    if (modCounter == 0)
    {
        const SineTableData& sine = sineTable();
        for (int i = 0; i < numLines; ++i)
        {
            const float angle = modPhases[(size_t) i] + (float) i * inverseTwoPi;
            modSin[(size_t) i] = sineAt (sine, angle);
            modCos[(size_t) i] = sineAt (sine, angle + 0.25f);
            modRotationSin[(size_t) i] = (float) std::sin (twoPi * (double) phaseStep[i]);
            modRotationCos[(size_t) i] = (float) std::cos (twoPi * (double) phaseStep[i]);
        }
    }
    modCounter = (modCounter + 1) % 32;

    for (int i = 0; i < numLines; ++i)
    {
        const auto u = (size_t) i;
        modOut[u] = modSin[u];
        const float nextSin = modSin[u] * modRotationCos[u] + modCos[u] * modRotationSin[u];
        modCos[u] = modCos[u] * modRotationCos[u] - modSin[u] * modRotationSin[u];
        modSin[u] = nextSin;
        modPhases[u] += phaseStep[i];
        wrapPhase (modPhases[u]);
    }
    return modOut.data();
}

#if TESK_REVERB_LANES
// The lines four at a time in two lanes of SSE2: per line the very operations of the one-by-one
// loop below in the same order, so both give the same samples bit for bit (the tests hold them to
// it). The reads from and writes into the lines stay one by one.
void ReverbFdn::runLanes (float* blockLeft, float* blockRight, int count, const float (*delays)[numLines],
                          float* const* data, const int* sizes, int* writes, float* damp, const float* loss,
                          float dampStep, float preDelaySamples, float dry, float wet, float& taken,
                          float& loudestPush) noexcept
{
    static_assert (numLines == 8, "two lanes of four lines");
    const __m128 zero = _mm_setzero_ps();
    const __m128 sizeA = _mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (sizes)));
    const __m128 sizeB = _mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (sizes + 4)));
    const __m128 lossA = _mm_loadu_ps (loss), lossB = _mm_loadu_ps (loss + 4);
    const __m128 step = _mm_set1_ps (dampStep);
    const __m128 signA = _mm_loadu_ps (reverbInputSigns), signB = _mm_loadu_ps (reverbInputSigns + 4);
    const __m128 scale = _mm_set1_ps (invSqrt8);
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    // a - b as a + (-b): the sign flip is exact, so the butterflies give what the scalar ones give.
    const __m128 flipOdd = _mm_castsi128_ps (_mm_set_epi32 ((int) 0x80000000, 0, (int) 0x80000000, 0));
    const __m128 flipHigh = _mm_castsi128_ps (_mm_set_epi32 ((int) 0x80000000, (int) 0x80000000, 0, 0));
    __m128 dampA = _mm_loadu_ps (damp), dampB = _mm_loadu_ps (damp + 4);
    __m128 loudest = _mm_set1_ps (loudestPush);

    auto position = [zero] (__m128 write, __m128 delay, __m128 size)
    {
        __m128 p = _mm_sub_ps (write, delay);
        const __m128 below = _mm_cmplt_ps (p, zero);
        p = _mm_or_ps (_mm_and_ps (below, _mm_add_ps (p, size)), _mm_andnot_ps (below, p));
        const __m128 beyond = _mm_cmpge_ps (p, size);
        return _mm_or_ps (_mm_and_ps (beyond, _mm_sub_ps (p, size)), _mm_andnot_ps (beyond, p));
    };

    for (int k = 0; k < count; ++k)
    {
        const float in = 0.5f * (blockLeft[k] + blockRight[k]);
        preDelay.push (in);
        taken += in;
        const float x = preDelay.read (preDelaySamples);

        const __m128 pA = position (_mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (writes))),
                                    _mm_loadu_ps (delays[k]), sizeA);
        const __m128 pB = position (_mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (writes + 4))),
                                    _mm_loadu_ps (delays[k] + 4), sizeB);
        const __m128i atA = _mm_cvttps_epi32 (pA), atB = _mm_cvttps_epi32 (pB);
        const __m128 fracA = _mm_sub_ps (pA, _mm_cvtepi32_ps (atA));
        const __m128 fracB = _mm_sub_ps (pB, _mm_cvtepi32_ps (atB));
        alignas (16) int at[numLines];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), atA);
        _mm_store_si128 (reinterpret_cast<__m128i*> (at + 4), atB);
        alignas (16) float a[numLines], b[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            a[i] = data[i][at[i]];
            b[i] = data[i][at[i] + 1 < sizes[i] ? at[i] + 1 : 0];
        }
        const __m128 aA = _mm_load_ps (a), aB = _mm_load_ps (a + 4);
        const __m128 oA = _mm_add_ps (aA, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (b), aA), fracA));
        const __m128 oB = _mm_add_ps (aB, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (b + 4), aB), fracB));
        dampA = _mm_add_ps (dampA, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (oA, lossA), dampA), step));
        dampB = _mm_add_ps (dampB, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (oB, lossB), dampB), step));

        // Butterflies of span 1 and 2 inside each lane, span 4 across the two.
        auto inLane = [flipOdd, flipHigh] (__m128 v)
        {
            v = _mm_add_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0)),
                            _mm_xor_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1)), flipOdd));
            return _mm_add_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 1, 0)),
                               _mm_xor_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 3, 2)), flipHigh));
        };
        const __m128 hA0 = inLane (dampA), hB0 = inLane (dampB);
        const __m128 hA = _mm_add_ps (hA0, hB0);
        const __m128 hB = _mm_sub_ps (hA0, hB0);

        const __m128 xs = _mm_set1_ps (x);
        const __m128 pushA = _mm_add_ps (_mm_mul_ps (signA, xs), _mm_mul_ps (hA, scale));
        const __m128 pushB = _mm_add_ps (_mm_mul_ps (signB, xs), _mm_mul_ps (hB, scale));
        loudest = _mm_max_ps (loudest, _mm_max_ps (_mm_and_ps (pushA, absMask), _mm_and_ps (pushB, absMask)));
        alignas (16) float push[numLines];
        _mm_store_ps (push, pushA);
        _mm_store_ps (push + 4, pushB);
        for (int i = 0; i < numLines; ++i)
        {
            data[i][writes[i]] = push[i];
            if (++writes[i] >= sizes[i])
                writes[i] = 0;
        }

        alignas (16) float y[numLines];
        _mm_store_ps (y, dampA);
        _mm_store_ps (y + 4, dampB);
        const float tapL = y[0] + y[1] - y[2] + y[3] - y[4] + y[5] + y[6] - y[7];
        const float tapR = y[0] - y[1] + y[2] + y[3] + y[4] - y[5] + y[6] - y[7];
        blockLeft[k] = dry * blockLeft[k] + wet * tapL * invSqrt8;
        blockRight[k] = dry * blockRight[k] + wet * tapR * invSqrt8;
    }

    _mm_storeu_ps (damp, dampA);
    _mm_storeu_ps (damp + 4, dampB);
    alignas (16) float peaks[4];
    _mm_store_ps (peaks, loudest);
    loudestPush = std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
}
#endif

void ReverbFdn::process (float* left, float* right, int numSamples, const MasterFxParams& params) noexcept
{
    if (! isReady (preDelay) || ! std::all_of (lines.begin(), lines.end(), isReady))
        return;

    const float sr = (float) sampleRate;
    const float size = unitRange (params.reverbSize);
    const float scale = 0.55f + 0.45f * size;
    const float decaySeconds = 0.3f * std::pow (40.0f, size); // time to fall by 60 dB

    std::array<float, numLines> length {}, loss {}, phaseStep {};
    float energy = 0.0f;
    for (int i = 0; i < numLines; ++i)
    {
        length[(size_t) i] = lineLengths[(size_t) i] * scale;
        loss[(size_t) i] = std::pow (10.0f, -3.0f * length[(size_t) i] / (decaySeconds * sr));
        energy += 1.0f - loss[(size_t) i] * loss[(size_t) i];
        phaseStep[(size_t) i] = (0.37f + 0.0481f * (float) i) / sr;
    }
    energy *= 1.0f / 8.0f;

    const float mix = unitRange (params.reverbMix);
    const float wet = 1.6f * std::sqrt (energy) * mixWet (mix);
    const float dry = mixDry (mix);
    const float dampStep = 1.0f - std::exp (-(float) twoPi * 16000.0f * std::pow (0.1125f, unitRange (params.reverbDamping)) / sr);
    const float preDelaySamples = std::max (1.0f, unitRange (params.reverbPreDelay) * 0.1f * sr);

    const bool silentInput = isSilent (left, numSamples) && isSilent (right, numSamples);
    if (asleep && silentInput)
    {
        for (int k = 0; k < numSamples; ++k)
            nextModulation (phaseStep.data());
        preDelay.skipSilence (numSamples);
        for (auto& line : lines)
            line.skipSilence (numSamples);
        return;
    }
    asleep = false;
    float taken = 0.0f;   // all this block put into the lines: a NaN or infinity shows in the sum

    // The modulated read positions of the whole sub-block first: they do not depend on the sound.
    constexpr int maxBlock = 64;
    float loudestPush = 0.0f;
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        const int count = std::min (maxBlock, numSamples - done);
        float* blockLeft = left + done;
        float* blockRight = right + done;

        float delays[maxBlock][numLines];
        for (int k = 0; k < count; ++k)
        {
            const float* m = nextModulation (phaseStep.data());
            for (int i = 0; i < numLines; ++i)
                delays[k][i] = length[(size_t) i] + 8.0f + 6.0f * m[i];
        }

        // The lines' state in locals, so that the stores into the output do not force it back to
        // memory every sample. Each line reads before it takes this sample's push, as DelayLine does.
        float* data[numLines];
        int sizes[numLines], writes[numLines];
        float damp[numLines];
        bool usable = true;
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            data[i] = line.buffer.data();
            sizes[i] = line.capacity();
            writes[i] = line.writeIndex;
            damp[i] = dampStates[(size_t) i];
            // The modulation swings the read by at most 6 samples (and a hair of rounding).
            usable = usable && length[(size_t) i] + 15.0f < (float) sizes[i];
        }

        int k = 0;
#if TESK_REVERB_LANES
        if (usable && useLanes)
        {
            k = count;
            runLanes (blockLeft, blockRight, count, delays, data, sizes, writes, damp, loss.data(), dampStep,
                      preDelaySamples, dry, wet, taken, loudestPush);
        }
#endif
        for (; k < count; ++k)
        {
            const float in = 0.5f * (blockLeft[k] + blockRight[k]);
            preDelay.push (in);
            taken += in;
            const float x = preDelay.read (preDelaySamples);

            std::array<float, numLines> y;
            for (int i = 0; i < numLines; ++i)
            {
                float o;
                if (usable)
                {
                    const float size = (float) sizes[i];
                    float p = (float) writes[i] - delays[k][i];
                    if (p < 0.0f)
                        p += size;
                    if (p >= size)
                        p -= size;
                    const int at = (int) p;
                    const float frac = p - (float) at;
                    const float a = data[i][at];
                    const float b = data[i][at + 1 < sizes[i] ? at + 1 : 0];
                    o = a + (b - a) * frac;
                }
                else
                {
                    lines[(size_t) i].writeIndex = writes[i];
                    o = lines[(size_t) i].read (delays[k][i]);
                }
                damp[i] += (o * loss[(size_t) i] - damp[i]) * dampStep;
                y[(size_t) i] = damp[i];
            }

            // Unnormalised Walsh-Hadamard mixing, natural order, by butterflies of span 1, 2, 4.
            std::array<float, numLines> h = y;
            for (int span = 1; span < numLines; span *= 2)
                for (int start = 0; start < numLines; start += 2 * span)
                    for (int j = start; j < start + span; ++j)
                    {
                        const float a = h[(size_t) j];
                        const float b = h[(size_t) (j + span)];
                        h[(size_t) j] = a + b;
                        h[(size_t) (j + span)] = a - b;
                    }

            for (int i = 0; i < numLines; ++i)
            {
                const float push = reverbInputSigns[i] * x + h[(size_t) i] * invSqrt8;
                data[i][writes[i]] = push;
                if (++writes[i] >= sizes[i])
                    writes[i] = 0;
                loudestPush = std::max (loudestPush, std::abs (push));
            }

            const float tapL = y[0] + y[1] - y[2] + y[3] - y[4] + y[5] + y[6] - y[7];
            const float tapR = y[0] - y[1] + y[2] + y[3] + y[4] - y[5] + y[6] - y[7];
            blockLeft[k] = dry * blockLeft[k] + wet * tapL * invSqrt8;
            blockRight[k] = dry * blockRight[k] + wet * tapR * invSqrt8;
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
        preDelay.clear();
        for (auto& line : lines)
            line.clear();
        dampStates.fill (0.0f);
        asleep = true;
        quietSamples = 0;
    }

    for (const float state : dampStates)
        taken += state;
    silenceIfNotFinite (*this, taken, left, right, numSamples);
}

//==============================================================================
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
    if (silentRun >= window && windowPeak == 0.0f && isSilent (left, numSamples) && isSilent (right, numSamples))
    {
        for (int k = 0; k < numSamples; ++k)
            if (gain < 1.0f)
                gain = 1.0f + (gain - 1.0f) * release;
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
        run = inL == 0.0f && inR == 0.0f ? std::min (run + 1, window) : 0;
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
        for (int k = 0; k < numSamples; ++k)
        {
            const float inL = left[k];
            const float inR = right[k];
            peak[at] = std::max (std::abs (inL), std::abs (inR));
            glide (1.0f);
            pass (k, inL, inR);
        }
        loudest = 0.0f;
        for (int j = 0; j < window; ++j)
            loudest = peak[j] > loudest ? peak[j] : loudest;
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
                loudest = 0.0f;
                for (int j = 0; j < window; ++j)
                    loudest = peak[j] > loudest ? peak[j] : loudest;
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
