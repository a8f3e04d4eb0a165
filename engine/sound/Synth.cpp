#include "engine/Engine.h"

#include "engine/sound/Oscillators.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/SineTable.h"
#include "engine/sound/WavetableBank.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int copies = 8;

// The slow width modulators, one per detuned copy 1 .. 6; copies 0 and 7 keep the plain width.
constexpr float modulatorRates[6] = { 0.13f, 0.21f, 0.29f, 0.37f, 0.47f, 0.61f };

// Oscillator 1's eight copies: copy 0 is the reference pitch, the others spread around it.
constexpr float detuneWeights[copies] = { 0.0f, 0.02f, 0.03f, 0.04f, -0.04f, -0.03f, -0.02f, -0.01f };

// Oscillator 1's widest detune is +6 %: the mip level is chosen for that copy.
constexpr float mipMargin = 1.06f;

// n ticks of every envelope given; envelope e's value after tick i goes to values[e][i] where values
// is given. Held, settled and idle envelopes take the whole run at once; the moving ones tick side by side,
// sample by sample, so that their one-pole chains overlap instead of waiting on each other.
void tickTogether (Envelope* const* envelopes, int count, int n, float (*values)[Engine::subBlockSize]) noexcept
{
    constexpr int maxEnvelopes = Engine::numSynthVoices;
    Envelope moving[(size_t) maxEnvelopes];
    int which[(size_t) maxEnvelopes];
    int numMoving = 0;
    count = std::min (count, maxEnvelopes);
    n = std::clamp (n, 0, Engine::subBlockSize);
    for (int e = 0; e < count; ++e)
    {
        Envelope& envelope = *envelopes[e];
        // A decay can settle a hair above or below its sustain where one more step no longer moves
        // the value: from there on every tick gives that same value.
        Envelope next = envelope;
        const bool settled = envelope.state == Envelope::decay && exactlyEqual (next.tick(), envelope.value)
                             && next.state == Envelope::decay;
        if (settled || envelope.state == Envelope::sustaining || envelope.state == Envelope::idle)
        {
            if (envelope.state == Envelope::sustaining && n > 0)
                envelope.value = envelope.sustain;
            if (values != nullptr)
                std::fill_n (values[e], (size_t) n, envelope.value);
        }
        else
        {
            moving[numMoving] = envelope;
            which[numMoving++] = e;
        }
    }
    for (int i = 0; i < n; ++i)
    {
        for (int m = 0; m < numMoving; ++m)
        {
            const float value = moving[m].tick();
            if (values != nullptr)
                values[which[m]][i] = value;
        }
    }
    for (int m = 0; m < numMoving; ++m)
        *envelopes[which[m]] = moving[m];
}

} // namespace

void Engine::renderSynth (int n) noexcept
{
    auto& chain = chains[EngineSection::synth];
    const auto& section = settings.sections[EngineSection::synth];
    n = std::clamp (n, 0, subBlockSize);
    float* outL = chain.left.data();
    float* outR = chain.right.data();
    std::fill_n (outL, n, 0.0f);
    std::fill_n (outR, n, 0.0f);

    const auto& bank = WavetableBank::get();
    const float sr = (float) sampleRate;
    const float blockLength = (float) n;
    const bool polyFilter = section.fmode == FilterMode::poly && section.ftype != filterVowel;

    // Vibrato and the width modulators move once per sub-block, whether a voice sounds or not;
    // what they are worth is read only when one does.
    vibratoPhase += blockLength * settings.syn_lforate / sr;
    vibratoPhase -= std::floor (vibratoPhase);
    if (! (vibratoPhase >= 0.0f && vibratoPhase < 1.0f))
        vibratoPhase = 0.0f;
    for (int m = 0; m < 6; ++m)
    {
        float& phase = modulatorPhase[(size_t) m];
        phase += blockLength * modulatorRates[m] / sr;
        phase -= std::floor (phase);
        if (! (phase >= 0.0f && phase < 1.0f))
            phase = 0.0f;
    }

    bool anyActive = false;
    for (const auto& voice : synthVoices)
        anyActive = anyActive || voice.active;
    if (! anyActive)
        return;

    const float vibrato = sineAt (vibratoPhase);
    float spread[copies];
    spread[0] = spread[copies - 1] = std::max (0.0f, settings.syn_width);
    for (int m = 0; m < 6; ++m)
        spread[m + 1] = std::max (0.0f, settings.syn_width + 0.5f * settings.syn_move * sineAt (modulatorPhase[(size_t) m]));

    const float glide = settings.syn_glide > 0.0f
                            ? 1.0f - std::exp (-blockLength / (settings.syn_glide * sr * 0.3f))
                            : 1.0f;

    const float osc1Octave = std::exp2 ((float) settings.syn_oct1);
    const float coarseFine = std::exp2 (((float) settings.syn_coarse + settings.syn_fine / 100.0f) / 12.0f);
    const int shape2 = std::clamp (settings.syn_w2, 0, osc2ShapeCount - 1);
    const float pd = settings.syn_pd;
    const bool sync = settings.syn_sync;
    const float osc1Level = settings.syn_m1;
    const float osc2Level = 0.6f * settings.syn_m2;
    const float subLevel = 0.5f * settings.syn_sub;
    const float ringLevel = 0.8f * settings.syn_ring;
    const float noiseLevel = settings.syn_noise;
    const float velocityAmount = settings.syn_vel;

    // Every envelope's sub-block first: the amplitudes sample by sample, the filter and sweep
    // envelopes for where they end (which is what advance gives).
    constexpr int numVoices = numSynthVoices;
    float amplitude[numVoices][subBlockSize];
    int amplitudeRow[numVoices] {};
    {
        Envelope* envelopes[numVoices];
        int count = 0;
        for (int v = 0; v < numVoices; ++v)
        {
            if (synthVoices[(size_t) v].active)
            {
                amplitudeRow[v] = count;
                envelopes[count++] = &synthVoices[(size_t) v].ampEnvelope;
            }
        }
        tickTogether (envelopes, count, n, amplitude);
        const auto tickWhere = [&] (bool moves, Envelope SynthVoice::*member)
        {
            if (! moves)
                return;
            int moving = 0;
            for (auto& voice : synthVoices)
                if (voice.active)
                    envelopes[moving++] = &(voice.*member);
            tickTogether (envelopes, moving, n, nullptr);
        };
        tickWhere (polyFilter, &SynthVoice::filterEnvelope);
        tickWhere (! isExactlyZero (settings.syn_sweep), &SynthVoice::sweepEnvelope);
    }

    // POLY voices are filtered side by side in the filter's lanes; every voice then goes out in
    // voice order, as one by one.
    FilterLanes lanes;
    float single[subBlockSize];
    struct Pending
    {
        SynthVoice* voice;
        const float* mix;
        float gainL, gainR, velocityGain;
        int amplitudeRow;
    } pending[FilterLanes::width];
    int numPending = 0;
    auto finishPending = [&]
    {
        if (lanes.count > 0)
            lanes.filter (n);
        lanes.count = 0;
        for (int p = 0; p < numPending; ++p)
        {
            const auto& v = pending[p];
            auto& envelope = v.voice->ampEnvelope;
            const float* value = amplitude[v.amplitudeRow];
            for (int i = 0; i < n; ++i)
            {
                const float y = v.mix[i] * (value[i] * v.velocityGain) * 0.3f;
                outL[i] += y * v.gainL;
                outR[i] += y * v.gainR;
            }
            if (envelope.state == Envelope::idle)
                v.voice->active = false;
        }
        numPending = 0;
    };

    for (auto& voice : synthVoices)
    {
        if (! voice.active)
            continue;

        voice.pitch += (voice.targetPitch - voice.pitch) * glide;
        auto& kept = voice.kept;
        const float pitchArgument = (voice.pitch + settings.pitchBend + 0.5f * settings.syn_lfopitch * vibrato - 69.0f) / 12.0f;
        if (! exactlyEqual (pitchArgument, kept.pitchArgument))
        {
            kept.pitchArgument = pitchArgument;
            kept.base = 440.0f * std::exp2 (pitchArgument);
        }
        const float base = kept.base;

        // The sweep envelope only moves while a sweep depth is set, so it resumes where it was.
        const float sweep = ! isExactlyZero (settings.syn_sweep) ? voice.sweepEnvelope.value : 0.0f;

        const float f1 = base * osc1Octave;
        const float osc2Argument = (float) settings.syn_oct2 + settings.syn_sweep * sweep / 12.0f;
        if (! exactlyEqual (osc2Argument, kept.osc2Argument))
        {
            kept.osc2Argument = osc2Argument;
            kept.osc2Factor = std::exp2 (osc2Argument);
        }
        const float f2 = base * kept.osc2Factor * coarseFine;

        float increments[copies];
        for (int c = 0; c < copies; ++c)
            increments[c] = (1.0f + detuneWeights[c] * spread[c]) * f1 / sr;
        const float osc2Increment = f2 / sr;
        const float subIncrement = 0.5f * f1 / sr;

        const float mipFrequency = mipMargin * f1;
        if (! (exactlyEqual (mipFrequency, kept.mipFrequency) && exactlyEqual (sr, kept.mipRate)))
        {
            kept.mipFrequency = mipFrequency;
            kept.mipRate = sr;
            kept.mipLevel = mipLevelFor (mipFrequency, sr);
        }
        const float* table = bank.level (settings.syn_w1, kept.mipLevel);

        if (polyFilter)
        {
            // The cutoff follows the gliding note, not the octave, vibrato or bend.
            const float envelope = voice.filterEnvelope.value;
            const float fc = filterCutoff (section, voice.pitch, envelope, voice.velocity);
            setupSectionFilter (voice.filter, section.ftype, fc, section.res, section.fdrive, sr);
        }

        if (! exactlyEqual (voice.pan, kept.pan))
        {
            kept.pan = voice.pan;
            const float theta = (1.0f + voice.pan) * 0.785398163f;
            kept.panLeft = 1.414f * std::cos (theta);
            kept.panRight = 1.414f * std::sin (theta);
        }
        const float gainL = kept.panLeft;
        const float gainR = kept.panRight;
        const float velocityGain = 1.0f - velocityAmount + velocityAmount * voice.velocity;

        float osc1[subBlockSize], first[subBlockSize], osc2Phases[subBlockSize], subPhases[subBlockSize];
        SynthOscillatorRun run;
        run.table = table;
        run.increment = increments;
        run.osc2Increment = osc2Increment;
        run.subIncrement = subIncrement;
        run.sync = sync;
        run.syncScale = osc2Increment / std::max (1.0e-6f, increments[0]);
        run.osc1 = osc1;
        run.first = first;
        run.osc2Phases = osc2Phases;
        run.subPhases = subPhases;
        std::uint32_t draws[subBlockSize];
        run.randomState = &randomState;
        run.draws = draws;
        runSynthOscillators (run, voice.osc1Phase.data(), voice.osc2Phase, voice.subPhase, n);

        float osc2[subBlockSize];
        // A silent oscillator only moves its phase: its samples would all be multiplied by zero.
        if (! isExactlyZero (osc2Level) || ! isExactlyZero (ringLevel))
            renderOsc2 (shape2, osc2Phases, osc2, n, osc2Increment, pd);
        else
            std::fill_n (osc2, n, 0.0f);
        float sub[subBlockSize];
        if (! isExactlyZero (subLevel))
            renderSubSquare (subPhases, sub, n, subIncrement);
        else
            std::fill_n (sub, n, 0.0f);

        float noise[subBlockSize];
        for (int i = 0; i < n; ++i)
            noise[i] = ((float) draws[i] * (2.0f / 4294967296.0f) - 1.0f) * 0.5f * noiseLevel;

        float* mix = polyFilter ? lanes.next (voice.filter) : single;
        for (int i = 0; i < n; ++i)
        {
            mix[i] = noise[i] + osc2Level * osc2[i] + osc1Level * (0.3f * osc1[i]) + subLevel * sub[i]
                   + ringLevel * first[i] * osc2[i];
        }
        pending[numPending++] = { &voice, mix, gainL, gainR, velocityGain, amplitudeRow[&voice - synthVoices.data()] };
        if (! polyFilter || lanes.full())
            finishPending();
    }
    finishPending();
}
