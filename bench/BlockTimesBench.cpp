#include "processor/TeskProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

// What a host's audio thread sees: a minute of 64-sample blocks at 48 kHz (the waking rows at 96
// and 192 kHz) through processBlock, each block timed on its own. A host gives a block 1.33 ms at
// 48 kHz; a long one, not the mean, is what makes it drop out. The counters are the mean and the
// longest block as a share of that budget (1 = the whole of it) in the audio thread's processor
// time, where in the minute the longest came, the longest in wall-clock time, and the blocks over
// a tenth and over a quarter of the budget.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr int minuteOfBlocks = (int) (60.0 * rate) / blockSize;
constexpr double budgetSeconds = blockSize / rate;

// A chord with a run above it every two seconds, released before the next: notes start and stop,
// voices steal and release, and the chains and the effects fall silent and wake between phrases.
struct Phrase
{
    struct Event
    {
        int block;
        juce::MidiMessage message;
    };
    std::vector<Event> events;

    Phrase()
    {
        auto at = [] (double seconds) { return (int) (seconds * rate) / blockSize; };
        for (double start = 0.0; start < 60.0; start += 4.0)
        {
            for (int note : { 48, 55, 60, 64 })
            {
                events.push_back ({ at (start), juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) });
                events.push_back ({ at (start + 1.2), juce::MidiMessage::noteOff (1, note) });
            }
            const int run[] = { 67, 69, 71, 72, 74, 76 };
            for (int i = 0; i < 6; ++i)
            {
                events.push_back ({ at (start + 0.2 + 0.15 * i), juce::MidiMessage::noteOn (1, run[i], (juce::uint8) 90) });
                events.push_back ({ at (start + 0.32 + 0.15 * i), juce::MidiMessage::noteOff (1, run[i]) });
            }
        }
        std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.block < b.block; });
    }
};

// The audio thread's own processor time: what the block cost, without the time the system gave
// another thread meanwhile (on a busy machine a wall-clock figure has those in it too).
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

struct BlockTimes
{
    double budget = budgetSeconds;
    double total = 0.0, longest = 0.0, longestWall = 0.0, longestAt = 0.0;
    int overTenth = 0, overQuarter = 0, blocks = 0;

    void add (double seconds, double wallSeconds, int block)
    {
        total += seconds;
        if (seconds > longest)
            longestAt = block * budget;
        longest = std::max (longest, seconds);
        longestWall = std::max (longestWall, wallSeconds);
        overTenth += seconds > 0.1 * budget ? 1 : 0;
        overQuarter += seconds > 0.25 * budget ? 1 : 0;
        ++blocks;
    }
};

// Chords that wake the echo and the reverb just after they fall asleep, while their lines are still
// being cleared: on a patch that sends to both, a chord held 0.3 s, then by turns the next in the
// block after the reverb falls asleep and in the block after the echo does (20 s on, should that
// not come). It counts the blocks in which each effect woke while still clearing its lines, and
// keeps the longest of them.
class WakeJustAfterSleep
{
public:
    static constexpr int patch = 4;   // "Ballad Organ": the organ into echo and reverb

    explicit WakeJustAfterSleep (double sampleRate) : blocksPerSecond (sampleRate / blockSize) {}

    // Before the block: the chord's notes due in it.
    void addNotes (const Engine& engine, int block, juce::MidiBuffer& midi)
    {
        echoClearing = engine.echo.asleep && engine.echo.leftLine.clearedUpTo >= 0;
        reverbClearing = engine.reverb.asleep && engine.reverb.preDelay.clearedUpTo >= 0;
        if (block == chordAt)
        {
            for (int note : chord)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            releaseAt = block + (int) (0.3 * blocksPerSecond);
        }
        if (block == releaseAt)
            for (int note : chord)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    }

    // After the block and its time: the next chord once the effect waited for falls asleep.
    void watch (const Engine& engine, int block, double seconds)
    {
        const bool echoWoke = echoClearing && ! engine.echo.asleep, reverbWoke = reverbClearing && ! engine.reverb.asleep;
        echoWakes += echoWoke ? 1 : 0;
        reverbWakes += reverbWoke ? 1 : 0;
        if (echoWoke || reverbWoke)
            longestWake = std::max (longestWake, seconds);
        const bool asleep = forEcho ? engine.echo.asleep : engine.reverb.asleep;
        if (block > releaseAt && chordAt <= releaseAt
            && ((asleep && ! wasAsleep) || block - releaseAt > (int) (20.0 * blocksPerSecond)))
        {
            chordAt = block + 1;
            forEcho = ! forEcho;
        }
        wasAsleep = forEcho ? engine.echo.asleep : engine.reverb.asleep;
    }

    int echoWakes = 0, reverbWakes = 0;
    double longestWake = 0.0;

private:
    static constexpr int chord[] = { 48, 55, 60, 64 };
    double blocksPerSecond;
    int chordAt = 0, releaseAt = -1;
    bool forEcho = false, wasAsleep = false, echoClearing = false, reverbClearing = false;
};

// One minute, from a freshly prepared processor on the default patch, with or without the phrase;
// or with every factory patch in turn, each chosen between two blocks as the editor would. Paced,
// each block starts on its due time as a host's would, and finds its caches as a real-time minute
// leaves them (that minute then takes a minute). Waking, at the rate the row gives, the chords come
// just after the echo or the reverb fell asleep.
void runMinute (benchmark::State& state, bool playing, bool everyPatch = false, bool paced = false, bool waking = false)
{
    const double sampleRate = waking ? (double) state.range (0) : rate;
    const int blocks = (int) (60.0 * sampleRate) / blockSize;
    const Phrase phrase;
    BlockTimes times { blockSize / sampleRate };
    int echoWakes = 0, reverbWakes = 0;
    double longestWake = 0.0;
    for (auto _ : state)
    {
        auto processor = std::make_unique<TeskProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);
        WakeJustAfterSleep wake (sampleRate);
        if (waking)
            processor->selectPatch (WakeJustAfterSleep::patch);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        size_t next = 0;
        const auto due = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            if (paced)
                std::this_thread::sleep_until (due + std::chrono::duration<double> (b * times.budget));
            midi.clear();
            const int patchBlocks = minuteOfBlocks / 32;
            if (everyPatch && b % patchBlocks == 0)
                processor->selectPatch (b / patchBlocks);
            for (; playing && next < phrase.events.size() && phrase.events[next].block <= b; ++next)
                midi.addEvent (phrase.events[next].message, 0);
            if (waking)
                wake.addNotes (processor->engine, b, midi);
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadSeconds();
            processor->processBlock (buffer, midi);
            const double cpu = threadSeconds() - cpuStart;
            const auto end = std::chrono::steady_clock::now();
            times.add (cpu, std::chrono::duration<double> (end - start).count(), b);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            if (waking)
                wake.watch (processor->engine, b, cpu);
        }
        next = 0;
        echoWakes += wake.echoWakes;
        reverbWakes += wake.reverbWakes;
        longestWake = std::max (longestWake, wake.longestWake);
    }
    state.counters["mean"] = times.total / times.blocks / times.budget;
    state.counters["longest"] = times.longest / times.budget;
    state.counters["longest_at_s"] = times.longestAt;
    state.counters["longest_wall"] = times.longestWall / times.budget;
    state.counters["over_tenth"] = times.overTenth;
    state.counters["over_quarter"] = times.overQuarter;
    if (waking)
    {
        state.counters["echo_woken_clearing"] = echoWakes;
        state.counters["reverb_woken_clearing"] = reverbWakes;
        state.counters["longest_waking"] = longestWake / times.budget;
    }
    state.SetLabel ("block time as a share of the 64-sample budget");
}

void BM_BlockTimesIdle (benchmark::State& state) { runMinute (state, false); }
void BM_BlockTimesPlaying (benchmark::State& state) { runMinute (state, true); }
void BM_BlockTimesEveryPatch (benchmark::State& state) { runMinute (state, true, true); }
void BM_BlockTimesPacedIdle (benchmark::State& state) { runMinute (state, false, false, true); }
void BM_BlockTimesPacedPlaying (benchmark::State& state) { runMinute (state, true, false, true); }
void BM_BlockTimesWakeJustAfterSleep (benchmark::State& state) { runMinute (state, false, false, false, true); }
} // namespace

BENCHMARK (BM_BlockTimesIdle)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesPlaying)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesEveryPatch)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesPacedIdle)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesPacedPlaying)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesWakeJustAfterSleep)->Arg (96000)->Arg (192000)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
