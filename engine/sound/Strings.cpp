#include "engine/Engine.h"

#include "engine/sound/DivideDownLanes.h"
#include "engine/sound/Oscillators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(_MSC_VER) && ! defined(__clang__)
 #include <intrin.h>
#endif

namespace
{
constexpr int footages = 3;
constexpr float stringsGain = 0.105f;

// The master phases run over two cycles so that the 16' (half the master's rate) is a whole saw.
// Every other footage multiplies the master by a whole number, so its phase is unchanged by this.
constexpr double masterPeriod = 2.0;

// A footage whose increment reaches half a cycle per sample is at or above Nyquist: it would only
// alias, so it is left out.
constexpr double highestIncrement = 0.5;

// 16', 8' and 4' sound at half, once and twice the key's octave of the master: footage f of a key
// in this octave takes factor times its class's master, moving by increment a sample. It sounds
// unless its level is off or it would only alias.
struct Footage
{
    double factor;
    double increment;
    bool sounds;
};

inline Footage footageOf (int octave, int f, double masterIncrement, float level) noexcept
{
    const int power = octave - 1 + f;
    const double factor = power < 0 ? 0.5 : (double) (1 << power);
    const double increment = factor * masterIncrement;
    return { factor, increment, level > 0.0f && ! (increment >= highestIncrement) };
}

// Free-running keys move their phases four at a time, their three footages side by side.
constexpr int freeGroup = 4;

// The index of the lowest set bit of a non-zero word.
inline int lowestBit (std::uint64_t bits) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll (bits);
#elif defined(_MSC_VER) && defined(_M_X64)
    unsigned long index = 0;
    _BitScanForward64 (&index, bits);
    return (int) index;
#else
    int index = 0;
    for (; (bits & 1u) == 0; bits >>= 1)
        ++index;
    return index;
#endif
}
} // namespace

void Engine::renderStrings (int n) noexcept
{
    auto& chain = chains[EngineSection::strings];
    const auto& section = settings.sections[EngineSection::strings];
    n = std::clamp (n, 0, subBlockSize);
    float* out = chain.left.data();
    std::fill_n (out, n, 0.0f);

    const float levels[footages] = { settings.str_f16, settings.str_f8, settings.str_f4 };
    const float breath = settings.str_voicing == StringsVoicing::choir ? 0.6f * settings.str_breath : 0.0f;
    const bool polyFilter = section.fmode == FilterMode::poly && section.ftype != filterVowel;
    const bool useSaw = settings.str_wave != 1;
    const bool usePulse = settings.str_wave != 0;
    const float pulseWidth = settings.str_pw;
    const bool freeMode = settings.str_free;
    const float sr = (float) sampleRate;
    const LaneKernel kernel = fastestStringsLaneKernel();

    // The sounding keys, in ascending order, from those that may sound.
    static_assert (numKeys == 128);
    int sounding[numKeys];
    int count = 0;
    for (int w = 0; w < 2; ++w)
        for (std::uint64_t bits = stringsKeysMaySoundBits[(size_t) w]; bits != 0; bits &= bits - 1)
        {
            const int j = 64 * w + lowestBit (bits);
            if (keyVoices[(size_t) j].stringsEnvelope.state != Envelope::idle)
                sounding[count++] = j;
            else
                stringsKeysMaySoundBits[(size_t) w] &= ~(std::uint64_t { 1 } << (j & 63));
        }

    // The master phases of every sample of the sub-block, advanced before each sample is used;
    // only the note classes of locked keys read them.
    static_assert (numNoteClasses == 12);
    double master[numNoteClasses][subBlockSize];
    std::uint32_t lockedClasses = 0;
    for (int k = 0; k < count && ! freeMode; ++k)
        lockedClasses |= 1u << (sounding[k] % numNoteClasses);
    advanceMasterPhases (stringsMasterPhase.data(), stringsMasterIncrement.data(), masterPeriod, master, n, kernel,
                         lockedClasses);

    if (count > 0)
    {
        // Breath noise takes one draw per key per sample, sample by sample across the keys.
        float noise[subBlockSize * numKeys];
        if (breath > 0.0f)
            xorshiftNoise (randomState, noise, n * count, breath);

        // The locked waves of this sub-block, by note class and footage octave (16' of key 0 is
        // octave 0, 4' of key 127 octave 12).
        constexpr int lockedOctaves = numKeys / numNoteClasses + 3;
        float locked[numNoteClasses * lockedOctaves][subBlockSize];
        bool lockedReady[numNoteClasses * lockedOctaves] = {};

        // The POLY filters' envelopes, each run over the sub-block before its key's filter is set.
        float filterEnvelope[numKeys];
        if (polyFilter)
        {
            Envelope* envelopes[numKeys];
            for (int k = 0; k < count; ++k)
                envelopes[k] = &keyVoices[(size_t) sounding[k]].stringsFilterEnvelope;
            advanceEnvelopes (envelopes, count, n, filterEnvelope);
        }

        // The envelopes that move within the sub-block, sample by sample; a held sustain is one
        // value for the whole sub-block.
        float ramps[numKeys][subBlockSize];
        int ramp[numKeys];
        {
            Envelope* moving[numKeys];
            int ramping = 0;
            for (int k = 0; k < count; ++k)
            {
                auto& envelope = keyVoices[(size_t) sounding[k]].stringsEnvelope;
                ramp[k] = envelope.state == Envelope::sustaining ? -1 : ramping;
                if (ramp[k] >= 0)
                    moving[ramping++] = &envelope;
            }
            tickEnvelopes (moving, ramping, n, ramps);
        }

        // POLY keys are filtered side by side in the filter's lanes, then summed in key order, as one
        // by one.
        FilterLanes lanes;
        for (int k = 0; k < count; ++k)
        {
            const int j = sounding[k];
            auto& key = keyVoices[(size_t) j];
            const int c = j % numNoteClasses;
            const int octave = j / numNoteClasses;
            const double increment = stringsMasterIncrement[(size_t) c];

            if (polyFilter)
            {
                const float fc = filterCutoff (section, (float) j, filterEnvelope[k], key.velocity);
                setupSectionFilter (key.stringsFilter, section.ftype, fc, section.res, section.fdrive, sr);
            }

            // Free-running: each key's own phases, detuned; the band limit keeps the master's dt.
            // Four keys' phases (into the master's rows, which free keys leave unread) and waves
            // (into the locked waves' rows) at a time, row footage * freeGroup + key of the four.
            static_assert (footages * freeGroup <= numNoteClasses);
            if (freeMode && k % freeGroup == 0)
            {
                double phase[footages * freeGroup] = {}, step[footages * freeGroup] = {};
                for (int g = 0; g < freeGroup && k + g < count; ++g)
                {
                    const int other = sounding[k + g];
                    const auto& otherKey = keyVoices[(size_t) other];
                    for (int f = 0; f < footages; ++f)
                    {
                        const auto footage = footageOf (other / numNoteClasses, f,
                                                        stringsMasterIncrement[(size_t) (other % numNoteClasses)], levels[f]);
                        if (footage.sounds)
                        {
                            phase[f * freeGroup + g] = otherKey.stringsPhase[(size_t) f];
                            step[f * freeGroup + g] = footage.increment * (double) otherKey.stringsDetune[(size_t) f];
                        }
                    }
                }
                advanceFreePhases (phase, step, master, n, kernel);
                for (int g = 0; g < freeGroup && k + g < count; ++g)
                {
                    const int other = sounding[k + g];
                    auto& otherKey = keyVoices[(size_t) other];
                    for (int f = 0; f < footages; ++f)
                    {
                        const auto footage = footageOf (other / numNoteClasses, f,
                                                        stringsMasterIncrement[(size_t) (other % numNoteClasses)], levels[f]);
                        if (footage.sounds)
                        {
                            const int row = f * freeGroup + g;
                            otherKey.stringsPhase[(size_t) f] = phase[row];
                            divideDownWave (master[row], 1.0, (float) footage.increment, useSaw, usePulse, pulseWidth,
                                            locked[row], n, kernel);
                        }
                    }
                }
            }

            float* x = polyFilter ? lanes.next (key.stringsFilter) : out;
            const float* waves[footages];
            float waveLevels[footages];
            int mixed = 0;
            for (int f = 0; f < footages; ++f)
            {
                const auto footage = footageOf (octave, f, increment, levels[f]);
                if (! footage.sounds)
                    continue;

                const float* wave = locked[f * freeGroup + k % freeGroup];
                if (! freeMode)
                {
                    // Locked to the master, the wave depends on the note class and the footage's
                    // octave alone: keys an octave apart share it (one's 8' is the other's 4'), so it
                    // is rendered once per sub-block and reused.
                    const int slot = c * lockedOctaves + (octave + f);
                    float* lockedWave = locked[slot];
                    if (! lockedReady[slot])
                    {
                        divideDownWave (master[c], footage.factor, (float) footage.increment, useSaw, usePulse,
                                        pulseWidth, lockedWave, n, kernel);
                        lockedReady[slot] = true;
                    }
                    wave = lockedWave;
                }

                waves[mixed] = wave;
                waveLevels[mixed++] = levels[f];
            }
            // The envelope as it moves over the sub-block, or its held sustain; POLY keys take it
            // before their filter, the others straight into the sum.
            auto& envelope = key.stringsEnvelope;
            KeyGain gain;
            gain.gain = ramp[k] >= 0 ? ramps[ramp[k]] : nullptr;
            if (gain.gain == nullptr)
                envelope.value = envelope.sustain;
            gain.level = envelope.value;
            gain.add = ! polyFilter;
            mixFootages (waves, waveLevels, mixed, breath > 0.0f ? noise + k : nullptr, count, gain, x, n, kernel);
            if (polyFilter)
            {
                std::fill (x + n, x + subBlockSize, 0.0f);
                if (lanes.full())
                    lanes.flushInto (out, n);
            }
        }

        lanes.flushInto (out, n);
        for (int i = 0; i < n; ++i)
            out[i] *= stringsGain;
    }

    std::copy_n (out, n, chain.right.data());
}
