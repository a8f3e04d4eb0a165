#include "engine/SectionChain.h"

#include "engine/Engine.h"
#include "engine/dsp/Silence.h"

#include <algorithm>
#include <cmath>

namespace
{
// The paraphonic filter sees every key as middle C struck at this velocity.
constexpr float paraNote = 60.0f;
constexpr float paraVelocity = 0.7f;

// Longer than any effect's line reaches back, so every line holds only silence by then.
constexpr double sleepAfterSeconds = 0.25;

// Filters can settle on a state just above the smallest normal number instead of zero. Anything
// this small vanishes without trace from any sum with a sound: it counts as a tail died away.
constexpr float vanishing = 1.0e-30f;

bool isVanishing (const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! (std::abs (x[i]) < vanishing))
            return false;
    return true;
}

} // namespace

void SectionChain::prepare (double sampleRate, int blockSize)
{
    const auto size = (size_t) std::max (64, blockSize);
    left.assign (size, 0.0f);
    right.assign (size, 0.0f);

    rotary.prepare (sampleRate);
    ensemble.prepare (sampleRate);
    choir.prepare (sampleRate);
    phaser.prepare (sampleRate);
    chorus.prepare (sampleRate);
    tremolo.prepare (sampleRate);
    drive.prepare (sampleRate);
    amp.prepare (sampleRate);

    for (auto& blocker : dcBlocker)
        blocker.prepare (sampleRate);

    voicingEq.lastVoicing = -1;   // the coefficients belong to the old rate
    voicingEq.sampleRate = (float) sampleRate;
    vowelFilter.sampleRate = (float) sampleRate;
}

void SectionChain::reset() noexcept
{
    paraEnvelope.state = Envelope::idle;
    paraEnvelope.value = 0.0f;
    paraHeldKeys = 0;

    silenceAudio();
    tremolo.reset();
    asleep = true;
    silentSamples = 0;

    std::fill (std::begin (effectRan), std::end (effectRan), false);
    for (auto& blocker : dcBlocker)
        blocker.reset();
    for (auto* ramp : { &gainLeft, &gainRight, &echoSend, &reverbSend })
        ramp->reset();
}

void SectionChain::silenceAudio() noexcept
{
    for (auto& filter : paraFilter)
        filter.clearState();
    rotary.reset();
    ensemble.reset();
    choir.reset();
    phaser.reset();
    chorus.reset();
    drive.reset();
    amp.reset();
    vowelFilter.reset();
    voicingEq.reset();
}

void resetEffect (SectionChain& chain, int type) noexcept
{
    switch (type)
    {
        case EffectType::rotary:   chain.rotary.reset(); break;
        case EffectType::ensemble: chain.ensemble.reset(); break;
        case EffectType::choir:    chain.choir.reset(); break;
        case EffectType::phaser:   chain.phaser.reset(); break;
        case EffectType::chorus:   chain.chorus.reset(); break;
        case EffectType::tremolo:  chain.tremolo.reset(); break;
        case EffectType::drive:    chain.drive.reset(); break;
        case EffectType::amp:      chain.amp.reset(); break;
        default:                   break;
    }
}

void skipEffect (SectionChain& chain, int type, int n, const EffectSettings& effects) noexcept
{
    switch (type)
    {
        case EffectType::rotary:   chain.rotary.skipSilence (n, effects); break;
        case EffectType::ensemble: chain.ensemble.skipSilence (n, effects); break;
        case EffectType::choir:    chain.choir.skipSilence (n, effects); break;
        case EffectType::phaser:   chain.phaser.skipSilence (n, effects); break;
        case EffectType::chorus:   chain.chorus.skipSilence (n, effects); break;
        case EffectType::tremolo:  chain.tremolo.skipSilence (n, effects); break;
        default:                   break;
    }
}

void processEffect (SectionChain& chain, int type, float* left, float* right, int n,
                    const EffectSettings& effects) noexcept
{
    switch (type)
    {
        case EffectType::rotary:   chain.rotary.process (left, right, n, effects); break;
        case EffectType::ensemble: chain.ensemble.process (left, right, n, effects); break;
        case EffectType::choir:    chain.choir.process (left, right, n, effects); break;
        case EffectType::phaser:   chain.phaser.process (left, right, n, effects); break;
        case EffectType::chorus:   chain.chorus.process (left, right, n, effects); break;
        case EffectType::tremolo:  chain.tremolo.process (left, right, n, effects); break;
        case EffectType::drive:    chain.drive.process (left, right, n, effects); break;
        case EffectType::amp:      chain.amp.process (left, right, n, effects); break;
        default:                   break;
    }
}

void Engine::processSectionChain (int section, int numSamples) noexcept
{
    if (section < 0 || section >= EngineSection::count)
        return;

    auto& chain = chains[(size_t) section];
    const auto& s = settings.sections[(size_t) section];
    const int n = std::clamp (numSamples, 0, std::min ((int) chain.left.size(), (int) chain.right.size()));
    if (n == 0)
        return;

    float* left = chain.left.data();
    float* right = chain.right.data();
    const float sr = (float) sampleRate;

    // The effects in the order they run; an effect chosen in two slots runs once, at its first slot.
    int effects[3] {};
    int numEffects = 0;
    {
        bool seen[EffectType::count] {};
        for (const int type : { s.slot1, s.slot2, s.slot3 })
        {
            if (type <= EffectType::none || type >= EffectType::count || seen[type])
                continue;
            seen[type] = true;
            effects[numEffects++] = type;
        }
    }

    // Each effect in order, asleep or awake; an effect that enters a slot starts from silence
    // instead of replaying what it last held.
    auto runEffects = [&] (auto&& step) noexcept
    {
        bool ran[EffectType::count] {};
        for (int e = 0; e < numEffects; ++e)
        {
            if (! chain.effectRan[effects[e]])
            {
                resetEffect (chain, effects[e]);
                ++events.insertsEntered;
            }
            step (effects[e]);
            ran[effects[e]] = true;
        }
        std::copy (std::begin (ran), std::end (ran), chain.effectRan);
    };

    const bool silentInput = isSilent (left, n) && isSilent (right, n);
    const bool paraFilter = s.fmode == FilterMode::para && s.ftype != filterVowel;
    if (chain.asleep && silentInput)
    {
        // Silence in, silence out: only what moves with time moves on.
        if (paraFilter)
            chain.paraEnvelope.advance (n);
        runEffects ([&] (int type) noexcept { skipEffect (chain, type, n, s.effects); });
        return;
    }
    events.chainsWoke += chain.asleep ? 1 : 0;
    chain.asleep = false;

    if (paraFilter)
    {
        const float envelope = chain.paraEnvelope.advance (n);
        const float fc = filterCutoff (s, paraNote, envelope, paraVelocity);
        for (auto& filter : chain.paraFilter)
            setupSectionFilter (filter, s.ftype, fc, s.res, s.fdrive, sr);
        chain.paraFilter[0].processBlock (left, n);
        chain.paraFilter[1].processBlock (right, n);
    }

    // The chain has one vowel filter: the choir voicing takes it before the "Vowel" filter type can.
    bool vowelFilterFree = true;
    if (section == EngineSection::strings)
    {
        if (settings.str_voicing == StringsVoicing::choir)
        {
            // Formant shift 0 .. 1 scales the formants from 0.7 to 1.7 times, exponentially.
            const float ratio = 0.7f * std::pow (1.7f / 0.7f, settings.str_formant);
            chain.vowelFilter.process (left, right, n, settings.str_vowel, ratio);
            vowelFilterFree = false;
        }
        else
        {
            chain.voicingEq.process (left, right, n, settings.str_voicing, settings.str_brill);
        }
    }

    if (vowelFilterFree && s.fmode != FilterMode::off && s.ftype == filterVowel)
    {
        // 100 Hz is vowel A, 10 kHz the end of U, logarithmic; the filter LFO sweeps it.
        const float swept = s.cutoff * std::exp2 (2.0f * s.flfodep * s.lfoValue);
        const float position = std::log (swept / 100.0f) / std::log (100.0f);
        chain.vowelFilter.process (left, right, n, std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f), 1.0f);
    }

    runEffects ([&] (int type) noexcept { processEffect (chain, type, left, right, n, s.effects); });

    // Asleep only once the tails have died away to (all but) exact zeros, as the filters' states
    // then have, so that waking gives the very samples that staying awake would have.
    const bool silentOutput = isVanishing (left, n) && isVanishing (right, n);
    chain.silentSamples = silentInput && silentOutput ? chain.silentSamples + n : 0;
    if (chain.silentSamples >= (int) (sleepAfterSeconds * sampleRate))
    {
        chain.silenceAudio();
        chain.asleep = true;
        chain.silentSamples = 0;
        ++events.chainsSlept;
    }
}

bool Engine::finishSectionChain (int section, int numSamples) noexcept
{
    if (section < 0 || section >= EngineSection::count)
        return true;

    auto& chain = chains[(size_t) section];
    const int n = std::clamp (numSamples, 0, std::min ((int) chain.left.size(), (int) chain.right.size()));
    if (n == 0)
        return true;

    const auto& s = settings.sections[(size_t) section];
    bool shapesDc = false;
    for (const int type : { s.slot1, s.slot2, s.slot3 })
        shapesDc = shapesDc || type == EffectType::drive || type == EffectType::amp;
    for (auto& blocker : chain.dcBlocker)
        blocker.setQuickFade (! shapesDc);

    const bool blockersSilent = chain.dcBlocker[0].isSilent() && chain.dcBlocker[1].isSilent();
    DcBlocker::processPair (chain.dcBlocker[0], chain.dcBlocker[1], chain.left.data(), chain.right.data(), n);
    return chain.asleep && blockersSilent;
}
