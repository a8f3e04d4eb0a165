#include "engine/Engine.h"
#include "processor/FactoryPatches.h"
#include "processor/TeskProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>
#include <vector>

// Cost of the strings and synth generators and of whole-instrument layers, as a share of one core
// at 48 kHz ("core_percent") and in ns per sample. The instrument runs through processBlock in
// blocks of 64, the generators alone in the engine's 32-sample sub-blocks.
namespace
{
constexpr double benchRate = 48000.0;
constexpr int hostBlock = 64;

// Runs the body once per iteration and reports the cost of the audio it renders: the share of one
// core it takes in real time, and nanoseconds per sample.
template <typename Body>
void measure (benchmark::State& state, int samplesPerIteration, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double samples = (double) state.iterations() * samplesPerIteration;
    state.counters["core_percent"] = 100.0 * elapsed.count() / (samples / benchRate);
    state.counters["ns_per_sample"] = 1.0e9 * elapsed.count() / samples;
}

struct Instrument
{
    // The processor's parameter tree posts change messages; they need a message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<TeskProcessor> processor = std::make_unique<TeskProcessor>();
    juce::AudioBuffer<float> buffer { 2, hostBlock };
    juce::MidiBuffer midi;

    Instrument()
    {
        processor->prepareToPlay (benchRate, hostBlock);
    }

    void set (const juce::String& id, float value)
    {
        if (auto* parameter = processor->parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void block()
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        midi.clear();
    }

    // Holds the notes and runs long enough for every attack to be over.
    void hold (const std::vector<int>& notes, double settleSeconds = 1.0)
    {
        block();   // a pending panic goes first
        for (int note : notes)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        for (int b = 0; b < (int) (settleSeconds * benchRate / hostBlock); ++b)
            block();
    }

    void run (benchmark::State& state)
    {
        measure (state, hostBlock, [this]
        {
            block();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        });
    }
};

std::vector<int> keys (int first, int count, int step = 1)
{
    std::vector<int> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back (first + i * step);
    return notes;
}

// Sixteen voices on one factory synth patch (0-based bank index); the heaviest shows in the list.
void synthPatchBench (benchmark::State& state)
{
    Instrument instrument;
    const int index = (int) state.range (0);
    instrument.processor->selectPatch (index);
    state.SetLabel (factoryPatches()[(size_t) index].name.toStdString());
    instrument.hold (keys (40, 16, 3));
    instrument.run (state);
}

// 61 held keys on the strings patch with all three footages and two effects.
void stringsKeysBench (benchmark::State& state)
{
    Instrument instrument;
    instrument.processor->selectPatch (11);   // "Phased Strings"
    instrument.set ("str_lo", 36);
    instrument.set ("str_hi", 96);
    instrument.hold (keys (36, 61));
    instrument.run (state);
}

// The most a player can ask for: all three sections over 61 held keys, each filtered per key with
// drive, three insert effects each, both sends.
void worstCaseBench (benchmark::State& state)
{
    Instrument instrument;
    instrument.processor->selectPatch (29);   // "Ensemble Stack": all three sections layered
    for (const char* prefix : { "org_", "str_", "syn_" })
    {
        const juce::String p (prefix);
        instrument.set (p + "on", 1);
        instrument.set (p + "lo", 36);
        instrument.set (p + "hi", 96);
        instrument.set (p + "fmode", 2);
        instrument.set (p + "ftype", 0);
        instrument.set (p + "fdrive", 1.0f);
        instrument.set (p + "slot1", 3);   // choir
        instrument.set (p + "slot2", 1);   // rotary
        instrument.set (p + "slot3", 8);   // amp
        instrument.set (p + "echo", 0.5f);
        instrument.set (p + "reverb", 0.5f);
    }
    instrument.set ("org_bar4", 8);
    instrument.set ("org_bar9", 8);
    instrument.set ("org_perc", 1);
    instrument.set ("org_scanner", 6);
    instrument.set ("str_f16", 1);
    instrument.set ("str_f8", 1);
    instrument.set ("str_f4", 1);
    instrument.set ("str_wave", 2);
    instrument.set ("str_voicing", 4);
    instrument.set ("syn_w2", 10);   // a resonant phase-distortion shape
    instrument.set ("syn_sync", 1);
    instrument.set ("syn_sweep", 12);
    instrument.set ("syn_noise", 0.3f);
    instrument.set ("syn_ring", 0.3f);
    instrument.set ("syn_s", 1);
    instrument.hold (keys (36, 61));
    instrument.run (state);
}

// A realistic layer: a ten-key chord on organ and strings, eight of its keys on the synth, the
// sections' own default effects.
void realisticLayerBench (benchmark::State& state)
{
    Instrument instrument;
    for (const char* prefix : { "org_", "str_", "syn_" })
    {
        instrument.set (juce::String (prefix) + "on", 1);
        instrument.set (juce::String (prefix) + "lo", 36);
        instrument.set (juce::String (prefix) + "hi", 96);
    }
    instrument.set ("syn_lo", 55);
    instrument.hold ({ 48, 52, 55, 60, 64, 67, 72, 76, 79, 84 });
    instrument.run (state);
}

// The generators alone, one 32-sample sub-block per iteration.
struct GeneratorRig
{
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();

    GeneratorRig()
    {
        engine->prepare (benchRate, 512);
        for (auto& section : engine->settings.sections)
        {
            section.lo = 36;
            section.hi = 96;
        }
        engine->settings.sections[EngineSection::organ].on = false;
    }
};

// Locked to the master phases, or free-running (every key its own detuned phases).
void runStringsGenerator (benchmark::State& state, bool freeRunning)
{
    GeneratorRig rig;
    rig.engine->settings.sections[EngineSection::synth].on = false;
    rig.engine->settings.str_f16 = 1.0f;
    rig.engine->settings.str_wave = (int) state.range (0);
    rig.engine->settings.sections[EngineSection::strings].fmode = (int) state.range (1);
    rig.engine->settings.str_free = freeRunning;
    rig.engine->settings.str_detune = 6.0f;
    for (int note : keys (36, 61))
        rig.engine->noteOn (note, 0.8f);
    measure (state, Engine::subBlockSize, [&]
    {
        rig.engine->renderStrings (Engine::subBlockSize);
        benchmark::DoNotOptimize (rig.engine->chains[EngineSection::strings].left.data());
    });
}

void stringsGeneratorBench (benchmark::State& state)
{
    runStringsGenerator (state, false);
}

void freeStringsGeneratorBench (benchmark::State& state)
{
    runStringsGenerator (state, true);
}

// 61 keys struck together, held a quarter of a second and released for half a second, over and
// over: the envelopes' attacks and releases rather than their sustains.
void playedStringsGeneratorBench (benchmark::State& state)
{
    GeneratorRig rig;
    auto& s = rig.engine->settings;
    s.sections[EngineSection::synth].on = false;
    s.str_f16 = 1.0f;
    s.str_cresc = 0.05f;
    s.str_release = 0.4f;
    constexpr int held = 375, released = 750;   // sub-blocks
    measure (state, (held + released) * Engine::subBlockSize, [&]
    {
        for (int note : keys (36, 61))
            rig.engine->noteOn (note, 0.8f);
        for (int b = 0; b < held + released; ++b)
        {
            if (b == held)
                for (int note : keys (36, 61))
                    rig.engine->noteOff (note);
            rig.engine->renderStrings (Engine::subBlockSize);
            benchmark::DoNotOptimize (rig.engine->chains[EngineSection::strings].left.data());
        }
    });
}

void synthGeneratorBench (benchmark::State& state)
{
    GeneratorRig rig;
    auto& s = rig.engine->settings;
    s.sections[EngineSection::strings].on = false;
    s.syn_w2 = (int) state.range (0);
    s.sections[EngineSection::synth].fmode = 2;
    s.sections[EngineSection::synth].fdrive = 1.0f;
    s.syn_s = 1.0f;
    for (int note : keys (40, 16, 3))
        rig.engine->noteOn (note, 0.8f);
    measure (state, Engine::subBlockSize, [&]
    {
        rig.engine->renderSynth (Engine::subBlockSize);
        benchmark::DoNotOptimize (rig.engine->chains[EngineSection::synth].left.data());
    });
}
} // namespace

BENCHMARK (synthPatchBench)->Name ("Instrument/Synth16Voices/patch")->DenseRange (16, 25);
BENCHMARK (stringsKeysBench)->Name ("Instrument/Strings61Keys");
BENCHMARK (worstCaseBench)->Name ("Instrument/WorstCase61KeysAllSections");
BENCHMARK (realisticLayerBench)->Name ("Instrument/RealisticLayer");
// Wave 0 saw, 2 mix; filter mode 0 off, 2 POLY.
BENCHMARK (stringsGeneratorBench)->Name ("Generator/Strings61Keys/wave/fmode")->ArgsProduct ({ { 0, 2 }, { 0, 2 } });
BENCHMARK (freeStringsGeneratorBench)->Name ("Generator/Strings61KeysFree/wave/fmode")->ArgsProduct ({ { 0, 2 }, { 0, 2 } });
BENCHMARK (playedStringsGeneratorBench)->Name ("Generator/Strings61KeysStruckAndReleased");
// Osc 2 shape 0 saw, 3 sine, 10 "PD Reso Saw".
BENCHMARK (synthGeneratorBench)->Name ("Generator/Synth16Voices/osc2")->Arg (0)->Arg (3)->Arg (10);
