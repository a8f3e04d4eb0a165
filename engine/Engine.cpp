/*
 * Turns note events into stereo audio through three sections: organ, strings and synth. noteOn and
 * noteOff start and release voices, and render then works through the block in short slices: LFOs,
 * section voices, section chains, the mix with its echo and reverb sends, master gains and
 * limiter. Voices, held-key counts and paraphonic envelopes are shared between the note calls and
 * render, so each count taken at a start must be given back exactly once. Until prepare has
 * accepted a sample rate, render gives silence.
 */
#include "engine/Engine.h"
#include "engine/dsp/Silence.h"

#include "engine/dsp/SineTable.h"
#include "engine/sound/WavetableBank.h"

#include <algorithm>
#include <cmath>

namespace
{
// Both ends belong to the range, so lo = hi = 60 accepts note 60 alone, and lo above hi accepts
// nothing.
bool inRange (const SectionSettings& s, int note) noexcept
{
    return s.on && s.lo <= note && note <= s.hi;
}

// Cuts the envelope at once, without a release. That suits reset and voices that were not
// sounding; a sounding voice would click.
void silence (Envelope& envelope) noexcept
{
    envelope.state = Envelope::idle;
    envelope.value = 0.0f;
}

// Samples of a line that a clearing under way has still to zero.
int clearingLeft (const DelayLine& line) noexcept
{
    // A negative clearedUpTo means no clearing is under way. With a capacity of 1000 and 256
    // samples cleared, 744 are left.
    return line.clearedUpTo < 0 ? 0 : line.capacity() - line.clearedUpTo;
}

// The echo's and the reverb's lines, in one fixed order.
template <typename Visit>
void forEachMasterLine (EchoEffect& echo, ReverbFdn& reverb, Visit&& visit) noexcept
{
    // render matches counts taken before and after the effects by position in this order, so both
    // passes must visit the same lines in the same sequence.
    visit (echo.leftLine);
    visit (echo.rightLine);
    visit (reverb.preDelay);
    for (auto& line : reverb.lines)
        visit (line);
}

// Expects a phase from 0 up to 1. The triangle runs from -1 at phase 0 to 1 at 0.5 and back, the
// saw falls from 1 towards -1, and held passes through unchanged. Shape numbers outside 1 to 4 use
// the sine.
float lfoShape (int shape, float phase, float held) noexcept
{
    switch (shape)
    {
        case 1:  return 1.0f - std::abs (phase - 0.5f) * 4.0f;
        case 2:  return phase < 0.5f ? 1.0f : -1.0f;
        case 3:  return 1.0f - 2.0f * phase;
        case 4:  return held;
        default: return sineAt (phase);
    }
}

// What starting a key's organ or strings voice has in common, once its amplitude envelope is set
// up: a voice that had fallen silent starts with a clean filter, both envelopes are triggered, and
// the key joins its section's paraphonic envelope in PARA mode. Returns whether it joined.
bool startKeyVoice (Engine& engine, int section, Envelope& amplitude, Envelope& filterEnvelope, SectionFilter& filter) noexcept
{
    const auto& s = engine.settings.sections[(size_t) section];
    // Tested before the trigger, which takes the envelope out of idle. A voice still in its
    // release keeps its filter state, because clearing it mid-sound would make the signal jump.
    if (amplitude.state == Envelope::idle)
        filter.clearState();
    amplitude.trigger();
    filterEnvelope.setup (s.fa, s.fd, s.fs, s.fr, (float) engine.sampleRate);
    filterEnvelope.trigger();

    // The caller must store this result: the release gives a count back only when the key took
    // one, even if the filter mode has changed in between.
    const bool counted = s.fmode == FilterMode::para;
    if (counted)
        engine.startParaphonic (section);
    return counted;
}
} // namespace

Engine::Engine()
{
    // Both tables are built here, on the constructing thread, so no audio callback pays for them.
    sineTable();
    WavetableBank::get();
}

void Engine::prepare (double newSampleRate, int blockSize)
{
    // An unusable rate leaves the earlier preparation as it was, or the engine unprepared if there
    // was none.
    if (! SampleRates::isUsable (newSampleRate))
        return;

    const int size = std::clamp (blockSize, minimumBlockSize, maximumBlockSize);
    sampleRate = newSampleRate;

    for (auto& chain : chains)
        chain.prepare (sampleRate, size);

    for (auto* bus : { &echoSendLeft, &echoSendRight, &reverbSendLeft, &reverbSendRight })
        bus->assign ((size_t) size, 0.0f);

    // Wheel w sounds MIDI note w + 24, master oscillator c sounds MIDI note c.
    for (int w = 0; w < numTonewheels; ++w)
        tonewheelIncrement[(size_t) w] = (double) (440.0f * std::pow (2.0f, (float) (w + 24 - 69) / 12.0f)) / sampleRate;
    // The increment is in cycles per sample: class 9 gives 440 x 2^-5 = 13.75 Hz, about 0.000286
    // at 48000 Hz.
    for (int c = 0; c < numNoteClasses; ++c)
        stringsMasterIncrement[(size_t) c] = (double) (440.0f * std::pow (2.0f, (float) (c - 69) / 12.0f)) / sampleRate;

    // Six milliseconds plus 4 spare samples: at 44100 Hz, 264 + 4 = 268.
    scannerDelay.resize ((int) (0.006 * sampleRate) + 4);

    echo.prepare (sampleRate);
    reverb.prepare (sampleRate);
    limiter.prepare (sampleRate);

    // Comes last because reset reads the scanner line's capacity, which the resize above has just
    // set.
    reset();
}

void Engine::reset() noexcept
{
    for (auto& key : keyVoices)
        key = KeyVoice {};

    // Only what an idle voice must not keep is reset; allocateSynthVoice sets pitch, phases and
    // the rest when it takes the voice.
    for (auto& voice : synthVoices)
    {
        voice.active = false;
        silence (voice.ampEnvelope);
        silence (voice.filterEnvelope);
        voice.filter.clearState();
        voice.paraCounted = false;
    }

    for (auto& chain : chains)
        chain.reset();

    organHeldKeys = 0;
    stringsHeldKeys = 0;
    scannerDelay.clear();
    // The line has just been zeroed, so its whole length counts as silent already.
    scannerSilentSamples = scannerDelay.capacity();

    echo.reset();
    reverb.reset();
    limiter.reset();
    for (auto* ramp : { &echoReturn, &reverbReturn, &masterVolume, &masterPatchGain })
        ramp->reset();

    for (auto& word : heldKeys)
        word.exchange (0);
}

// Runs once per slice, so each section's LFO value holds still for the n samples of that slice.
void Engine::advanceFilterLfos (int n) noexcept
{
    const float sr = (float) sampleRate;
    for (int s = 0; s < EngineSection::count; ++s)
    {
        auto& section = settings.sections[(size_t) s];
        auto& chain = chains[(size_t) s];

        // When synced, the rate is beats per second divided by beats per cycle: tempo 120 with
        // divisionBeats 0.5 gives 2 / 0.5 = 4 Hz.
        const float rate = section.flfosync ? (float) (settings.tempo / 60.0) / section.divisionBeats
                                            : section.flforate;
        chain.lfoPhase += (float) n * rate / sr;

        // Written as a negation so that a phase that is not a number also enters the branch and is
        // repaired.
        if (! (chain.lfoPhase < 1.0f))
        {
            // Removes whole cycles at once, so 2.25 becomes 0.25 even when a fast rate passes
            // several in one slice.
            chain.lfoPhase -= std::floor (chain.lfoPhase);
            if (! (chain.lfoPhase >= 0.0f && chain.lfoPhase < 1.0f))   // a rate that was not a number
                chain.lfoPhase = 0.0f;
            // Drawn at each wrap whatever the shape, so switching to the held shape finds a recent
            // value.
            chain.lfoHeld = 2.0f * randomUnit() - 1.0f;
        }

        const float value = lfoShape (section.flfoshape, chain.lfoPhase, chain.lfoHeld);
        section.lfoValue = value;
        filterLfoValue[(size_t) s].store (value, std::memory_order_relaxed);   // read only by the editor's lamp
    }
}

// Fills n samples of both outputs and updates the meters. Slicing keeps the work inside the chain
// and bus buffers and lets control values move between slices.
void Engine::render (float* left, float* right, int n) noexcept
{
    if (n <= 0 || left == nullptr || right == nullptr)
        return;

    // The host still gets defined output, and the division by the sample rate further down is
    // never reached.
    if (! isPrepared())
    {
        std::fill_n (left, n, 0.0f);
        std::fill_n (right, n, 0.0f);
        return;
    }

    float peakL = 0.0f;
    float peakR = 0.0f;

    for (int i = 0; i < n; i += subBlockSize)
    {
        // The last slice may be shorter than subBlockSize, so everything below uses c as its
        // length.
        const int c = std::min (subBlockSize, n - i);
        float* outL = left + i;
        float* outR = right + i;

        // Must precede the sections and chains, so that they find this slice's lfoValue in
        // settings.
        advanceFilterLfos (c);

        renderOrgan (c);
        renderStrings (c);
        renderSynth (c);

        std::fill_n (outL, c, 0.0f);
        std::fill_n (outR, c, 0.0f);
        for (auto* bus : { &echoSendLeft, &echoSendRight, &reverbSendLeft, &reverbSendRight })
            std::fill_n (bus->data(), c, 0.0f);

        bool silentMix = true;
        for (int s = 0; s < EngineSection::count; ++s)
        {
            processSectionChain (s, c);
            const bool silentChain = finishSectionChain (s, c);

            const auto& section = settings.sections[(size_t) s];
            auto& chain = chains[(size_t) s];

            // Balance law: the centre gives both sides the full level, a hard pan silences the other.
            chain.gainLeft.next (std::min (1.0f - section.pan, 1.0f) * section.level, c);
            // With pan 0.5 and level 0.8, the left target is 0.5 x 0.8 = 0.4 and the right stays
            // at 0.8, as min caps 1.5 at 1.
            chain.gainRight.next (std::min (1.0f + section.pan, 1.0f) * section.level, c);
            // All four ramps advance before a silent section is skipped, so its gains are up to
            // date when it sounds again.
            chain.echoSend.next (section.echo, c);
            chain.reverbSend.next (section.reverb, c);
            if (silentChain)
                continue;   // zeros add nothing to the mix or the sends
            silentMix = false;
            const float* chainL = chain.left.data();
            const float* chainR = chain.right.data();
            float* echoL = echoSendLeft.data();
            float* echoR = echoSendRight.data();
            float* reverbL = reverbSendLeft.data();
            float* reverbR = reverbSendRight.data();
            auto mix = [&] (auto gainLeft, auto gainRight, auto echoGain, auto reverbGain) noexcept
            {
                for (int k = 0; k < c; ++k)
                {
                    const float a = gainLeft (k) * chainL[k];
                    const float b = gainRight (k) * chainR[k];
                    outL[k] += a;
                    outR[k] += b;
                    // The sends are taken after pan and level, so fading or panning a section does
                    // the same to what it feeds the echo and reverb.
                    echoL[k] += a * echoGain (k);
                    echoR[k] += b * echoGain (k);
                    reverbL[k] += a * reverbGain (k);
                    reverbR[k] += b * reverbGain (k);
                }
            };
            // Steady gains, the usual case, in a loop the compiler can run several samples wide.
            if (! (chain.gainLeft.isRamping() || chain.gainRight.isRamping() || chain.echoSend.isRamping()
                   || chain.reverbSend.isRamping()))
            {
                const float gl = chain.gainLeft.target(), gr = chain.gainRight.target();
                const float ge = chain.echoSend.target(), gv = chain.reverbSend.target();
                mix ([gl] (int) { return gl; }, [gr] (int) { return gr; }, [ge] (int) { return ge; },
                     [gv] (int) { return gv; });
            }
            else
            {
                mix ([&chain] (int k) { return chain.gainLeft.at (k); }, [&chain] (int k) { return chain.gainRight.at (k); },
                     [&chain] (int k) { return chain.echoSend.at (k); }, [&chain] (int k) { return chain.reverbSend.at (k); });
            }
        }

        // Both effects run with a mix of 1 because the dry sound is already in the output; how
        // much returns is set by the ramps further down. They write their result back into the
        // send buses.
        MasterFxParams params;
        params.echoBeats = settings.echoBeats;
        params.echoFeedback = settings.mst_echofb;
        params.echoDamping = 0.6f;
        params.echoMix = 1.0f;
        params.reverbSize = settings.mst_revsize;
        params.reverbDamping = 0.4f;
        params.reverbPreDelay = 0.15f;
        params.reverbMix = 1.0f;
        params.bpm = settings.tempo;
        // One entry for each line forEachMasterLine visits. Adding a line there without growing
        // this array would write past its end.
        int leftToClear[2 + 1 + ReverbFdn::numLines] {};
        int line = 0;
        forEachMasterLine (echo, reverb, [&] (const DelayLine& l) noexcept { leftToClear[line++] = clearingLeft (l); });
        // Taken before processing, since process itself may put an effect to sleep or wake it.
        const bool echoWasAsleep = echo.asleep, reverbWasAsleep = reverb.asleep;
        echo.process (echoSendLeft.data(), echoSendRight.data(), c, params);
        reverb.process (reverbSendLeft.data(), reverbSendRight.data(), c, params);
        events.mastersWoke += (echoWasAsleep && ! echo.asleep ? 1 : 0) + (reverbWasAsleep && ! reverb.asleep ? 1 : 0);
        events.mastersSlept += (! echoWasAsleep && echo.asleep ? 1 : 0) + (! reverbWasAsleep && reverb.asleep ? 1 : 0);
        line = 0;
        forEachMasterLine (echo, reverb, [&] (const DelayLine& l) noexcept
        {
            const int remaining = clearingLeft (l);
            // A fall from 1000 left to 744 counts 256. When the remainder has grown, a new
            // clearing began during the call and nothing is counted.
            events.lineSamplesCleared += remaining <= leftToClear[line] ? leftToClear[line] - remaining : 0;
            ++line;
        });

        // The master ramps advance in silent slices too, so a volume change made during silence
        // has moved on by the next note.
        echoReturn.next (settings.mst_echo, c);
        reverbReturn.next (settings.mst_reverb, c);
        masterVolume.next (settings.mst_volume, c);
        masterPatchGain.next (settings.patchGain, c);

        // Nothing mixed and nothing returned: the output is the zeros it was filled with.
        if (silentMix && isSilent (echoSendLeft.data(), c) && isSilent (echoSendRight.data(), c)
            && isSilent (reverbSendLeft.data(), c) && isSilent (reverbSendRight.data(), c))
        {
            // The limiter still gets the zeros, so its state keeps pace with time; the gains and
            // the peak scan are skipped.
            limiter.process (outL, outR, c);
            continue;
        }

        const float* echoL = echoSendLeft.data();
        const float* echoR = echoSendRight.data();
        const float* reverbL = reverbSendLeft.data();
        const float* reverbR = reverbSendRight.data();
        auto master = [&] (auto echoGain, auto reverbGain, auto volume, auto gain) noexcept
        {
            for (int k = 0; k < c; ++k)
            {
                // Volume and patch gain scale the returns as well as the dry sound. A dry 0.25
                // with no returns, volume 0.5 and gain 1 gives 0.25 x 0.5 x 1.6 = 0.2.
                const float l = ((echoL[k] * echoGain (k) + outL[k]) + reverbL[k] * reverbGain (k)) * volume (k) * gain (k) * 1.6f;
                const float r = ((echoR[k] * echoGain (k) + outR[k]) + reverbR[k] * reverbGain (k)) * volume (k) * gain (k) * 1.6f;
                // Nothing that is not a number may reach the limiter (it would hold its gain) or the host.
                outL[k] = std::isfinite (l) ? l : 0.0f;
                outR[k] = std::isfinite (r) ? r : 0.0f;
            }
        };
        if (! (echoReturn.isRamping() || reverbReturn.isRamping() || masterVolume.isRamping()
               || masterPatchGain.isRamping()))
        {
            const float ge = echoReturn.target(), gv = reverbReturn.target();
            const float v = masterVolume.target(), g = masterPatchGain.target();
            master ([ge] (int) { return ge; }, [gv] (int) { return gv; }, [v] (int) { return v; }, [g] (int) { return g; });
        }
        else
        {
            master ([this] (int k) { return echoReturn.at (k); }, [this] (int k) { return reverbReturn.at (k); },
                    [this] (int k) { return masterVolume.at (k); }, [this] (int k) { return masterPatchGain.at (k); });
        }

        // Comes after all gains, so no volume setting can bypass it, and the meters below read the
        // limited signal.
        limiter.process (outL, outR, c);

        for (int k = 0; k < c; ++k)
        {
            peakL = std::max (peakL, std::abs (outL[k]));
            peakR = std::max (peakR, std::abs (outR[k]));
        }
    }

    // The meters fall by the factor 0.9 every 10 ms of audio, however the host cuts it into
    // blocks and however densely MIDI splits them: about 9 dB in 100 ms.
    constexpr float logFallPerSecond = -10.536052f; // ln 0.9 / 0.01 s
    // 480 samples at 48000 Hz are 10 ms, giving exp(-0.105) = 0.9; two blocks of 240 multiply to
    // the same factor.
    const float fall = std::exp (logFallPerSecond * (float) n / (float) sampleRate);
    // A peak rises at once and only its fall is smoothed: a stored 0.8 after 10 ms with a new peak
    // of 0.5 becomes max(0.72, 0.5) = 0.72.
    peakLeft.exchange (std::max (peakLeft.load() * fall, peakL));
    peakRight.exchange (std::max (peakRight.load() * fall, peakR));
}

void Engine::startParaphonic (int section) noexcept
{
    auto& chain = chains[(size_t) section];
    // Only the step from 0 to 1 triggers the shared envelope; further keys join it without a
    // restart.
    if (chain.paraHeldKeys++ == 0)
    {
        const auto& s = settings.sections[(size_t) section];
        chain.paraEnvelope.setup (s.fa, s.fd, s.fs, s.fr, (float) sampleRate);
        chain.paraEnvelope.trigger();
    }
}

void Engine::endParaphonic (int section) noexcept
{
    auto& chain = chains[(size_t) section];
    // The first test keeps the count from going below zero, for instance after allNotesOff has
    // zeroed it; only the last key to leave starts the release.
    if (chain.paraHeldKeys > 0 && --chain.paraHeldKeys == 0)
        chain.paraEnvelope.release();
}

// Offers the note to all three sections independently, so overlapping ranges layer their sounds.
void Engine::noteOn (int note, float velocity) noexcept
{
    if (note < 0 || note >= numKeys)
        return;

    // One bit per key, 32 to a word: note 60 is bit 28 of word 1. It is set even when no section's
    // range contains the note.
    heldKeys[(size_t) (note >> 5)].fetch_or (1u << (note & 31));
    const float sr = (float) sampleRate;
    auto& key = keyVoices[(size_t) note];

    const auto& organ = settings.sections[EngineSection::organ];
    // An organ key already held is neither restarted nor counted twice, so one noteOff balances
    // repeated noteOns.
    if (inRange (organ, note) && ! key.organActive)
    {
        key.organActive = true;
        organKeysMaySound = true;
        ++events.keysStarted;
        key.organEnvelope.setup (0.004f, 0.01f, 1.0f, 0.012f, sr);
        // Single trigger: every key struck within the window of a first key gets percussion.
        const bool armed = organHeldKeys == 0 || percussionWindow > 0;
        // Only the first held key opens the window, 0.03 s or 1440 samples at 48000 Hz. Later keys
        // of a chord can use it but don't extend it.
        if (organHeldKeys == 0)
            percussionWindow = (int) (sampleRate * 0.03);
        key.percussionLevel = armed && settings.org_perc ? (settings.org_percsoft ? 0.5f : 1.0f) : 0.0f;
        key.clickLevel = settings.org_click;
        ++organHeldKeys;

        key.organParaCounted = startKeyVoice (*this, EngineSection::organ, key.organEnvelope, key.organFilterEnvelope,
                                              key.organFilter);
        key.velocity = velocity;
    }

    const auto& strings = settings.sections[EngineSection::strings];
    // Tested before the range, so a key that still holds its voice is reclaimed even if the range
    // has since moved, and its envelope is not restarted.
    if (key.stringsActive)
    {
        // Struck again while the pedal sustains it: the key holds its voice again.
        key.stringsSustained = false;
    }
    else if (inRange (strings, note))
    {
        key.stringsActive = true;
        ++events.keysStarted;
        // Here the words hold 64 keys: note 72 is bit 8 of word 1.
        stringsKeysMaySoundBits[(size_t) (note >> 6)] |= std::uint64_t { 1 } << (note & 63);
        key.stringsSustained = false;
        key.stringsEnvelope.setup (std::max (settings.str_cresc, 0.005f), 0.1f, 1.0f,
                                   std::max (settings.str_release, 0.02f), sr);
        // Each ratio gets its own random offset within plus or minus str_detune cents, drawn anew
        // at every start. With 10 cents the highest ratio is 2^(10/1200), about 1.0058.
        for (auto& ratio : key.stringsDetune)
            ratio = std::pow (2.0f, (2.0f * randomUnit() - 1.0f) * settings.str_detune / 1200.0f);
        ++stringsHeldKeys;

        key.stringsParaCounted = startKeyVoice (*this, EngineSection::strings, key.stringsEnvelope,
                                                key.stringsFilterEnvelope, key.stringsFilter);
        key.velocity = velocity;
    }

    if (inRange (settings.sections[EngineSection::synth], note))
        allocateSynthVoice (note, velocity);
}

// Picks a voice in three steps: one already playing this note, then a free one, then the one
// started longest ago. Returns its index.
int Engine::allocateSynthVoice (int note, float velocity) noexcept
{
    int chosen = -1;
    // Reusing the note's own voice, even during its release, keeps repeated strikes from filling
    // the pool with copies of one note.
    for (int v = 0; v < numSynthVoices && chosen < 0; ++v)
        if (synthVoices[(size_t) v].active && synthVoices[(size_t) v].note == note)
            chosen = v;
    for (int v = 0; v < numSynthVoices && chosen < 0; ++v)
        if (! synthVoices[(size_t) v].active)
            chosen = v;
    if (chosen < 0)
    {
        chosen = 0;
        for (int v = 1; v < numSynthVoices; ++v)
            if (synthVoices[(size_t) v].startOrder < synthVoices[(size_t) chosen].startOrder)
                chosen = v;
        ++events.synthStolen;
    }
    ++events.synthStarted;

    auto& voice = synthVoices[(size_t) chosen];
    const auto& synth = settings.sections[EngineSection::synth];
    const float sr = (float) sampleRate;
    // Must be read before active is set, because it decides below whether the voice starts from
    // scratch.
    const bool wasActive = voice.active;

    voice.active = true;
    voice.gate = true;
    // A mark left by the earlier note would let the next pedal release end this one.
    voice.sustained = false;
    voice.note = note;
    voice.velocity = velocity;
    voice.startOrder = ++voiceCounter;

    voice.targetPitch = (float) note;
    // With glide on, the pitch starts at the previously played note: after 60, a 67 starts at 60
    // and heads for 67. lastNote is therefore updated only afterwards.
    voice.pitch = settings.syn_glide > 0.0f ? lastNote : (float) note;
    lastNote = (float) note;

    // Successive notes alternate sides: a spread of 0.4 gives pans of 0.4 and -0.4 in turn.
    panSpreadSign = -panSpreadSign;
    voice.pan = (float) panSpreadSign * settings.syn_spread;

    voice.ampEnvelope.setup (settings.syn_a, settings.syn_d, settings.syn_s, settings.syn_r, sr);
    voice.filterEnvelope.setup (synth.fa, synth.fd, synth.fs, synth.fr, sr);

    // A reused or stolen voice keeps its envelope levels, filter state and phases, so the new note
    // carries on from the sounding signal instead of jumping.
    if (! wasActive)
    {
        silence (voice.ampEnvelope);
        silence (voice.filterEnvelope);
        voice.filter.clearState();
        for (auto& phase : voice.osc1Phase)
            phase = ((2.0f * randomUnit() - 1.0f) + 1.0f) * 0.5f;
        voice.osc2Phase = 0.0f;
        voice.subPhase = 0.0f;
    }

    // With a sustain of 0 the sweep rises and falls back by itself. It restarts from zero for
    // every note, even on a voice that was sounding.
    voice.sweepEnvelope.setup (settings.syn_swa, settings.syn_swd, 0.0f, settings.syn_swd, sr);
    voice.sweepEnvelope.value = 0.0f;
    voice.sweepEnvelope.state = Envelope::attack;

    voice.ampEnvelope.trigger();
    voice.filterEnvelope.trigger();

    // A voice holds at most one count: a reused or stolen voice hands its count over to the new note.
    const bool counts = synth.fmode == FilterMode::para;
    // A voice that keeps its count does not call startParaphonic again, so the shared envelope
    // carries on. The other branch returns a count taken before the section left PARA mode.
    if (counts && ! voice.paraCounted)
        startParaphonic (EngineSection::synth);
    else if (! counts && voice.paraCounted)
        endParaphonic (EngineSection::synth);
    voice.paraCounted = counts;

    return chosen;
}

void Engine::releaseOrganKey (KeyVoice& key) noexcept
{
    // Makes a second release harmless, so neither the held-key count nor the paraphonic count
    // drops twice for one key.
    if (! key.organActive)
        return;
    key.organActive = false;
    key.organEnvelope.release();
    key.organFilterEnvelope.release();
    organHeldKeys = std::max (0, organHeldKeys - 1);
    if (key.organParaCounted)
    {
        key.organParaCounted = false;
        endParaphonic (EngineSection::organ);
    }
}

// Leaves active set: the voice sounds on through its release, and the free-voice search passes
// over it meanwhile.
void Engine::releaseSynthVoice (SynthVoice& voice) noexcept
{
    voice.gate = false;
    voice.ampEnvelope.release();
    voice.filterEnvelope.release();
    if (voice.paraCounted)
    {
        voice.paraCounted = false;
        endParaphonic (EngineSection::synth);
    }
}

// Despite its name this releases only the strings voice of the key; releaseOrganKey handles the
// organ.
void Engine::releaseKey (int note) noexcept
{
    if (note < 0 || note >= numKeys)
        return;
    auto& key = keyVoices[(size_t) note];
    if (! key.stringsActive)
        return;

    key.stringsActive = false;
    key.stringsSustained = false;
    key.stringsEnvelope.release();
    key.stringsFilterEnvelope.release();
    stringsHeldKeys = std::max (0, stringsHeldKeys - 1);
    if (key.stringsParaCounted)
    {
        key.stringsParaCounted = false;
        endParaphonic (EngineSection::strings);
    }
}

void Engine::noteOff (int note) noexcept
{
    if (note < 0 || note >= numKeys)
        return;

    // The bit follows the key itself, so it clears even when the pedal keeps the note sounding.
    heldKeys[(size_t) (note >> 5)].fetch_and (~(1u << (note & 31)));
    auto& key = keyVoices[(size_t) note];

    // The pedal never holds organ keys.
    releaseOrganKey (key);

    if (key.stringsActive)
    {
        // With the pedal down the voice is only marked, and setSustain releases it when the pedal
        // comes up.
        if (sustainHeld)
            key.stringsSustained = true;
        else
            releaseKey (note);
    }

    for (auto& voice : synthVoices)
    {
        // Testing gate leaves out voices already in their release, which would otherwise be
        // released a second time.
        if (voice.active && voice.gate && voice.note == note)
        {
            if (sustainHeld)
                voice.sustained = true;
            else
                releaseSynthVoice (voice);
        }
    }
}

void Engine::setSustain (bool on) noexcept
{
    sustainHeld = on;
    if (on)
        return;

    for (int note = 0; note < numKeys; ++note)
    {
        const auto& key = keyVoices[(size_t) note];
        // Only marked keys end here; a key still pressed was never marked and plays on.
        if (key.stringsSustained && key.stringsActive)
            releaseKey (note);
    }

    for (auto& voice : synthVoices)
    {
        if (voice.active && voice.sustained)
        {
            voice.sustained = false;
            releaseSynthVoice (voice);
        }
    }
}

void Engine::allNotesOff() noexcept
{
    sustainHeld = false;

    for (auto& word : heldKeys)
        word.exchange (0);

    for (int note = 0; note < numKeys; ++note)
    {
        // These release calls ignore the pedal, so sustained notes end along with the held ones.
        releaseOrganKey (keyVoices[(size_t) note]);
        releaseKey (note);
    }

    // Every voice fades through its release; nothing is cut.
    for (auto& voice : synthVoices)
        if (voice.active && voice.gate)
            releaseSynthVoice (voice);

    for (auto& chain : chains)
    {
        // Forces the count to zero whatever the releases above returned, so the next PARA key
        // triggers its section's envelope afresh.
        chain.paraHeldKeys = 0;
        chain.paraEnvelope.release();
    }
}
