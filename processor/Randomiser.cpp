/*
 * Fills the live parameters with random values, for one section or for the whole patch, and then
 * stores the result in the current bank slot. TeskProcessor::randomise holds the operation lock,
 * makes a single Draw and passes it by reference to the section functions its scope selects. Each
 * of them turns draws into values in real units, within ranges narrowed by hand, and hands them to
 * setParameterValue, which looks the parameter up by its ID. The store has to come after these
 * calls, since it belongs with the values they set.
 */
#include "processor/TeskProcessor.h"

#include "engine/dsp/ExactCompare.h"
#include "processor/ChoiceLists.h"

#include <cmath>
#include <initializer_list>

namespace
{
// Draws from one generator, each taking fresh numbers in the order they are called.
struct Draw
{
    // Default construction seeds it differently each time, so two runs don't repeat the same
    // patch.
    juce::Random random;

    float r() { return random.nextFloat(); }
    float uniform (float lo, float hi) { return lo + (hi - lo) * r(); }
    // Even in ratio rather than in difference; lo must be above zero. With 0.02 to 2.0, a draw of
    // 0.5 gives 0.02 * 100^0.5 = 0.2, where uniform would give about 1.
    float logUniform (float lo, float hi) { return lo * std::pow (hi / lo, r()); }
    // A whole number from 0 to n - 1, as the float the parameters take; n must be above zero.
    float nextInt (int n) { return (float) random.nextInt (n); }
    float nextBool() { return random.nextBool() ? 1.0f : 0.0f; }
    bool chance (float p) { return r() < p; }
    // Repeating an entry raises its odds: { -1, 0, 0, 0, 1 } gives 0 three times in five. The list
    // must not be empty.
    float pickFrom (std::initializer_list<float> list) { return *(list.begin() + random.nextInt ((int) list.size())); }
};

// Sets a value in real units through the host-notifying path; the parameter snaps it to its
// range and step. An unknown ID sets nothing (its draws have been made all the same).
void setParameterValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float value)
{
    // The host-notifying call takes a value from 0 to 1, hence the conversion from real units.
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Takes the Draw by reference, as its siblings do: a copy would leave the caller's generator where
// it was, and the next section would reuse the same numbers.
void randomiseOrgan (juce::AudioProcessorValueTreeState& parameters, Draw& draw)
{
    static constexpr float drawbarChance[9] = { 0.6f, 0.4f, 0.95f, 0.6f, 0.35f, 0.4f, 0.2f, 0.25f, 0.3f };
    for (int i = 0; i < 9; ++i)
    {
        // Either 0 or a whole number from 2 to 8, so 1 never comes up. The second number is drawn
        // only when the chance succeeds.
        const float value = draw.chance (drawbarChance[i]) ? 2.0f + draw.nextInt (7) : 0.0f;
        setParameterValue (parameters, "org_bar" + juce::String (i + 1), value);
    }

    for (auto* id : { "org_perc", "org_perc3", "org_percfast", "org_percsoft" })
        setParameterValue (parameters, id, draw.nextBool());
    setParameterValue (parameters, "org_click", draw.uniform (0.1f, 0.7f));
    setParameterValue (parameters, "org_leak", draw.uniform (0.0f, 0.4f));
    setParameterValue (parameters, "org_scanner", draw.nextInt (7));
}

void randomiseStrings (juce::AudioProcessorValueTreeState& parameters, Draw& draw)
{
    const auto set = [&] (const char* id, float value) { setParameterValue (parameters, id, value); };

    // Of the three levels str_f16, str_f8 and str_f4, only str_f8 has no chance of being zero.
    set ("str_f16", draw.chance (0.4f) ? draw.uniform (0.3f, 1.0f) : 0.0f);
    set ("str_f8", draw.uniform (0.5f, 1.0f));
    set ("str_f4", draw.chance (0.7f) ? draw.uniform (0.3f, 1.0f) : 0.0f);
    set ("str_wave", draw.nextInt (3));
    set ("str_pw", draw.uniform (0.12f, 0.5f));
    set ("str_voicing", draw.nextInt (5));
    set ("str_brill", draw.uniform (-6.0f, 6.0f));
    set ("str_cresc", draw.logUniform (0.02f, 2.0f));
    set ("str_release", draw.logUniform (0.3f, 4.0f));
    set ("str_free", draw.chance (0.3f) ? 1.0f : 0.0f);
    set ("str_detune", draw.uniform (3.0f, 15.0f));
    set ("str_vowel", draw.r());
    set ("str_formant", draw.uniform (0.15f, 0.85f));
    set ("str_breath", draw.uniform (0.0f, 0.35f));
}

void randomiseSynth (juce::AudioProcessorValueTreeState& parameters, Draw& draw)
{
    const auto set = [&] (const char* id, float value) { setParameterValue (parameters, id, value); };

    // The bound is the length of the name list, so the draw follows the list when entries are
    // added or removed.
    set ("syn_w1", draw.nextInt (wavetableNames().size()));
    set ("syn_width", draw.uniform (0.0f, 0.6f));
    set ("syn_move", draw.r());
    set ("syn_w2", draw.nextInt (osc2WaveNames().size()));
    set ("syn_pd", draw.r());
    set ("syn_oct1", draw.pickFrom ({ -1, 0, 0, 0, 1 }));
    set ("syn_oct2", draw.pickFrom ({ -1, 0, 0, 0, 1 }));
    set ("syn_coarse", draw.pickFrom ({ -12, 0, 0, 0, 7, 12, 19 }));
    set ("syn_fine", draw.uniform (-12.0f, 12.0f));
    set ("syn_sync", draw.chance (0.2f) ? 1.0f : 0.0f);
    set ("syn_m1", draw.uniform (0.4f, 1.0f));
    set ("syn_m2", draw.uniform (0.0f, 0.8f));
    set ("syn_sub", draw.uniform (0.0f, 0.5f));
    set ("syn_noise", draw.chance (0.2f) ? draw.uniform (0.0f, 0.3f) : 0.0f);
    set ("syn_ring", draw.chance (0.15f) ? draw.uniform (0.0f, 0.5f) : 0.0f);
    set ("syn_a", draw.logUniform (0.002f, 1.5f));
    set ("syn_d", draw.logUniform (0.1f, 3.0f));
    set ("syn_s", draw.r());
    set ("syn_r", draw.logUniform (0.05f, 3.0f));
    // LP24 three times in seven, LP12, BP, HP or Vowel; never Notch.
    set ("syn_ftype", draw.pickFrom ({ 0, 0, 0, 1, 2, 3, 5 }));
    set ("syn_cutoff", draw.logUniform (250.0f, 6000.0f));
    set ("syn_res", draw.uniform (0.0f, 0.7f));
    set ("syn_fenv", draw.uniform (-1.0f, 4.0f));
    set ("syn_key", draw.uniform (0.2f, 0.8f));
    set ("syn_fa", draw.logUniform (0.002f, 1.0f));
    set ("syn_fd", draw.logUniform (0.05f, 2.0f));
    set ("syn_fs", draw.r());
    set ("syn_fr", draw.logUniform (0.05f, 2.0f));
    set ("syn_lfopitch", draw.chance (0.3f) ? draw.uniform (0.0f, 0.3f) : 0.0f);
    set ("syn_spread", draw.r());
}

void randomiseRouting (juce::AudioProcessorValueTreeState& parameters, Draw& draw)
{
    // The effect each section usually carries in its second slot: Rotary, Ensemble, Chorus.
    static constexpr float usualEffect[3] = { 1.0f, 2.0f, 5.0f };

    for (int s = 0; s < 3; ++s)
    {
        // The section index goes into the ID, so one suffix reaches a different parameter on each
        // pass.
        const auto set = [&] (const char* suffix, float value) { setParameterValue (parameters, makeParamId (s, suffix), value); };

        float first = draw.chance (0.4f) ? 1.0f + draw.nextInt (8) : 0.0f;
        // Never 0, which lets the checks below clear the other slots against it.
        const float second = draw.chance (0.8f) ? usualEffect[s] : 1.0f + draw.nextInt (8);
        float third = draw.chance (0.3f) ? 1.0f + draw.nextInt (8) : 0.0f;
        // No effect may sit in two slots; the second slot keeps it and the other becomes 0. Draws
        // of 3, 3, 3 end as 0, 3, 0: the third is still caught by the second after the first has
        // been cleared.
        if (exactlyEqual (first, second))
            first = 0.0f;
        if (exactlyEqual (third, second) || exactlyEqual (third, first))
            third = 0.0f;

        set ("slot1", first);
        set ("slot2", second);
        set ("slot3", third);

        if (s != synthSection)
            set ("fmode", draw.chance (0.25f) ? draw.pickFrom ({ 1, 2 }) : 0.0f);

        // Set whichever effects the slots received, so an effect chosen by hand later also finds
        // random settings.
        set ("rotbal", draw.r());
        set ("ensdep", draw.uniform (0.4f, 1.0f));
        set ("ensmix", draw.uniform (0.4f, 0.9f));
        set ("vxdrift", draw.r());
        set ("vxsing", 3.0f + draw.nextInt (6));
        set ("phrate", draw.uniform (0.0f, 0.6f));
        set ("chrate", draw.uniform (0.0f, 0.6f));
        set ("chmix", draw.uniform (0.2f, 0.6f));
        set ("trrate", draw.r());
        set ("trdep", draw.uniform (0.1f, 0.6f));
        set ("drive", draw.uniform (0.0f, 0.6f));
        set ("echo", draw.chance (0.4f) ? draw.uniform (0.1f, 0.5f) : 0.0f);
        set ("reverb", draw.uniform (0.1f, 0.6f));
    }
}
} // namespace

void TeskProcessor::randomise (int scope)
{
    // Whole against a host restore: the new values, the slot's name and the store belong together.
    const juce::ScopedLock operation (operationLock);
    Draw draw;

    // Scope 0 runs all four sections, 1 to 4 just one; any other value changes no parameter but
    // still reaches the store below.
    if (scope == 0 || scope == 1) randomiseOrgan (parameters, draw);
    if (scope == 0 || scope == 2) randomiseStrings (parameters, draw);
    if (scope == 0 || scope == 3) randomiseSynth (parameters, draw);
    if (scope == 0 || scope == 4) randomiseRouting (parameters, draw);

    // Only a whole-patch run renames the slot; a single section keeps the name it has.
    juce::String name = "Random";
    if (scope != 0)
    {
        // Held just long enough to copy the name, and released before the store. It is taken
        // inside the operation lock, an order other code must keep to avoid a deadlock.
        const juce::ScopedLock lock (bankLock);
        name = bank[(size_t) currentPatch].name;
    }
    storeCurrentPatch (name);
}
