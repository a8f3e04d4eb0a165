/*
 * Computes the bank's tables by filling a spectrum per wave and running one inverse FFT for each
 * mip level. The built-in recipes come first, scaled to peak 1; the catalogue waves follow and are
 * scaled by loudness against finished table 1, so that order must stay. A single synthesiser with
 * reusable buffers serves the whole build. Callers normally share the cached bank, pick a level
 * from pitch and sample rate, and read samples from it.
 */
#include "engine/sound/WavetableBank.h"

#include "engine/dsp/Silence.h"
#include "engine/sound/WaveDefinitions.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>

namespace
{
using Complex = std::complex<float>;

constexpr int synthesisOrder = 11; // 2048 points: one cycle
constexpr int analysisOrder = 14;  // 16384 points: a drawn shape, finely sampled before band-limiting
constexpr int analysisLength = 1 << analysisOrder;
constexpr int cycle = WavetableBank::cycleLength;
constexpr int maxHarmonic = cycle / 2 - 1; // 1023: the Nyquist bin stays empty
constexpr float pi = 3.14159265358979323846f;
constexpr float maxCatalogueGain = 2.0f;   // quiet catalogue waves are raised at most this far over peak 1

static_assert ((1 << synthesisOrder) == cycle, "one synthesis transform per cycle");

// Atomic because builds may run on several threads; relaxed order is enough, as the count guards
// no other data.
std::atomic<int> banksBuilt { 0 };

// Each level halves the harmonics: 1023, 511, 255 and so on down to 1 at level 9. The lower bound
// of 1 keeps the fundamental at any deeper level.
int harmonicLimit (int level) noexcept { return std::max (1, maxHarmonic >> level); }

// Scales all levels by one gain, so switching levels changes the brightness and not the overall
// scale.
void applyGain (float* table, float gain) noexcept
{
    for (int L = 0; L < WavetableBank::numLevels; ++L)
    {
        auto* level = table + L * WavetableBank::levelStride;
        for (int n = 0; n < cycle; ++n)
            level[n] *= gain;
        // The loop stops before the guard sample, which would otherwise keep its unscaled value
        // and cause a step at the end of the cycle.
        level[cycle] = level[0];
    }
}

// One inverse transform per mip level. The transform objects and buffers are made once per build
// and reused for all 640 levels and 7 analyses.
class Synthesiser
{
public:
    // Fills the 10 levels of `table` from a 2048-bin spectrum. With `mirrored`, bins 2048 - k are
    // carried along with bins k (a real signal); otherwise only the positive bins are used.
    void synthesise (const std::vector<Complex>& source, bool mirrored, float* table)
    {
        // Clears what the previous table left behind, including upper bins that an unmirrored call
        // does not write. Bin 0 and bin 1024 then stay zero, so there is no DC or Nyquist content.
        std::fill (spectrum.begin(), spectrum.end(), Complex {});
        for (int k = 1; k <= maxHarmonic; ++k)
        {
            spectrum[(size_t) k] = source[(size_t) k];
            if (mirrored)
                spectrum[(size_t) (cycle - k)] = source[(size_t) (cycle - k)];
        }

        for (int L = 0; L < WavetableBank::numLevels; ++L)
        {
            // Each level keeps fewer bins of the same spectrum: drop those above this level's limit.
            const int limit = harmonicLimit (L);
            // Clears only the bins that the previous level still had: nothing at level 0, 512 to
            // 1023 at level 1, 256 to 511 at level 2. This relies on the levels running upwards
            // from 0.
            for (int k = limit + 1; k <= (L == 0 ? maxHarmonic : harmonicLimit (L - 1)); ++k)
            {
                spectrum[(size_t) k] = {};
                // The mirror bin must go together with its partner, or a mirrored spectrum would
                // no longer describe a real signal.
                spectrum[(size_t) (cycle - k)] = {};
            }

            inverse.perform (spectrum.data(), timeDomain.data(), true);
            auto* level = table + L * WavetableBank::levelStride;
            // With positive bins only, the result is complex and its real part is the wanted wave;
            // a mirrored spectrum is real already.
            for (int n = 0; n < cycle; ++n)
                level[n] = timeDomain[(size_t) n].real();
            level[cycle] = level[0];
        }
    }

    // Spectrum of a drawn shape: 16384 samples of one cycle, keeping the shape's own phases.
    void analyse (const WaveDefinition& wave, std::vector<Complex>& source)
    {
        // The phase runs from 0 to 16383/16384 and never reaches 1, which would count the start of
        // the cycle twice.
        for (int j = 0; j < analysisLength; ++j)
            drawing[(size_t) j] = { wave.shapeValue ((float) j / (float) analysisLength), 0.0f };
        analysis.perform (drawing.data(), analysed.data(), false);

        std::fill (source.begin(), source.end(), Complex {});
        for (int k = 1; k <= maxHarmonic; ++k)
        {
            // Both transforms span one cycle, so harmonic k has the same bin number in each; only
            // the mirror bins move, from 16384 - k to 2048 - k. With the finer sampling, only
            // harmonics from 15361 up can fold onto the ones kept.
            source[(size_t) k] = analysed[(size_t) k];
            source[(size_t) (cycle - k)] = analysed[(size_t) (analysisLength - k)];
        }
    }

private:
    juce::dsp::FFT inverse { synthesisOrder };
    juce::dsp::FFT analysis { analysisOrder };
    std::vector<Complex> spectrum = std::vector<Complex> ((size_t) cycle);
    std::vector<Complex> timeDomain = std::vector<Complex> ((size_t) cycle);
    std::vector<Complex> drawing = std::vector<Complex> ((size_t) analysisLength);
    std::vector<Complex> analysed = std::vector<Complex> ((size_t) analysisLength);
};

float gaussian (int k, float centre, float width) noexcept
{
    const auto x = (static_cast<float> (k) - centre) / width;
    return std::exp (-x * x);
}
} // namespace

float harmonicRecipe (int table, int k) noexcept
{
    if (k < 1)
        return 0.0f;

    const auto kf = static_cast<float> (k);
    const bool odd = (k & 1) != 0;

    switch (table)
    {
        case 0: return k == 1 ? 1.0f : 0.0f;
        case 1: return 1.0f / kf;
        case 2: return 1.0f / std::pow (kf, 0.85f);
        case 3: return 1.0f / std::pow (kf, 1.7f);
        case 4: return 0.5f * gaussian (k, 7.0f, 3.0f) + 1.0f / kf;
        case 5: return odd ? 1.0f / kf : 0.0f;
        case 6:
            if (! odd)
                return 0.0f;
            // Odd harmonics alternate in sign: 1, -1/9, 1/25. With sine phases that makes a
            // triangle.
            return (k % 4 == 1 ? 1.0f : -1.0f) / (kf * kf);
        // The sine factor gives a 12% pulse spectrum: it changes sign along the series and
        // vanishes at harmonic 25, where 0.12 * 25 = 3.
        case 7: return std::sin (0.12f * pi * kf) / kf;
        case 8:
            if (odd)
                return 1.0f / kf;
            // Lifts the even harmonics above the 1/k line: harmonic 2 gets 1.2 and harmonic 4 gets
            // 0.85.
            return (k % 4 == 2 ? 2.4f : 3.4f) / kf;
        case 9: return (k == 1 ? 0.7f : 0.0f) + 0.4f * gaussian (k, 6.0f, 1.6f) / std::sqrt (kf / 6.0f);
        case 10: return (k == 1 ? 0.5f : 0.0f) + 0.3f * gaussian (k, 13.0f, 2.2f) + 0.2f * gaussian (k, 21.0f, 2.5f);
        default: return 0.0f;
    }
}

const char* waveName (int table) noexcept
{
    const int row = table - firstCatalogueTable;
    return row >= 0 && row < numWaveDefinitions ? waveDefinitions[(size_t) row].name : "";
}

int mipLevelFor (float frequency, float sampleRate) noexcept
{
    const float harmonicsBelowNyquist = 0.5f * sampleRate / std::max (1.0f, frequency);
    int level = 0;
    // Nine thresholds, 1024 down to 4, give levels 0 to 9. At 1000 Hz and 48000 Hz the ratio is
    // 24, which misses the six thresholds from 1024 to 32, so level 6 is chosen; its 15 harmonics
    // end at 15 kHz, below Nyquist.
    for (float threshold = 1024.0f; threshold >= 4.0f; threshold *= 0.5f)
        if (! (harmonicsBelowNyquist >= threshold)) // NaN counts as below every threshold
            ++level;
    return level;
}

float tableRms (const float* cycleSamples) noexcept
{
    double sum = 0.0;
    // Leaves out the guard sample, which would count the first sample twice.
    for (int n = 0; n < cycle; ++n)
        sum += (double) cycleSamples[n] * (double) cycleSamples[n];
    return (float) std::sqrt (sum / cycle);
}

WavetableBank::WavetableBank()
    : samples ((size_t) (numTables * tableStride), 0.0f)
{
}

WavetableBank WavetableBank::build()
{
    WavetableBank bank;
    Synthesiser synthesiser;
    std::vector<Complex> source ((size_t) cycle);

    auto* const data = bank.samples.data();

    // Built-in recipes: sine-phase harmonics, level 0 brought to peak 1.
    for (int t = 0; t < firstCatalogueTable; ++t)
    {
        std::fill (source.begin(), source.end(), Complex {});
        // A bin of -i times a has the real part a * sin, so the harmonics start in sine phase.
        for (int k = 1; k <= maxHarmonic; ++k)
            source[(size_t) k] = { 0.0f, -harmonicRecipe (t, k) };

        auto* table = data + t * tableStride;
        synthesiser.synthesise (source, false, table);
        const float peak = peakOf (table, cycle);
        // Only level 0 is measured. A silent table keeps gain 1 instead of dividing by zero.
        applyGain (table, peak > 0.0f ? 1.0f / peak : 1.0f);
    }

    // The catalogue is matched in loudness to the sawtooth.
    const float referenceRms = tableRms (data + 1 * tableStride);

    for (int r = 0; r < numWaveDefinitions; ++r)
    {
        const auto& wave = waveDefinitions[(size_t) r];

        // A row without a law function takes the analysis path, so a null pointer is never called.
        if (wave.kind == WaveDefinition::harmonicLaw && wave.harmonic != nullptr)
        {
            std::fill (source.begin(), source.end(), Complex {});
            for (int k = 1; k <= maxHarmonic; ++k)
            {
                const float amplitude = wave.harmonic (k, wave.p1, wave.p2);
                source[(size_t) k] = { 0.0f, -amplitude };
                // The complex conjugate of bin k, as a real signal needs. The doubled amplitude
                // this brings cancels out in the gain below.
                source[(size_t) (cycle - k)] = { 0.0f, amplitude };
            }
        }
        else
        {
            synthesiser.analyse (wave, source);
        }

        auto* table = data + (firstCatalogueTable + r) * tableStride;
        synthesiser.synthesise (source, true, table);

        float gain = 1.0f;
        if (const float peak = peakOf (table, cycle); peak > 0.0f)
        {
            const float rmsAtPeakOne = tableRms (table) / peak;
            // Dividing by the peak sets level 0 to peak 1, and the other factor then matches the
            // loudness. With peak 0.5, RMS 0.2 and a reference of 0.5, the factor is 0.5 / 0.4 =
            // 1.25 and the gain 2.5, which ends at RMS 0.5 and peak 1.25. The cap limits the final
            // peak to 2, so very spiky waves stay quieter than the reference.
            gain = std::min (maxCatalogueGain, referenceRms / std::max (1e-6f, rmsAtPeakOne)) / peak;
        }
        applyGain (table, gain);
    }

    banksBuilt.fetch_add (1, std::memory_order_relaxed);
    return bank;
}

const WavetableBank& WavetableBank::get()
{
    // The first call runs the whole build on the calling thread, so make it before time-critical
    // audio work starts.
    static const WavetableBank bank = build();
    return bank;
}

int WavetableBank::buildCount() noexcept
{
    return banksBuilt.load (std::memory_order_relaxed);
}
