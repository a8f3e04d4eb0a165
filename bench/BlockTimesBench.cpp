#include "processor/TeskProcessor.h"
#include "engine/sound/WavetableBank.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

// What a host's audio thread sees: a minute of 64-sample blocks at 48 kHz (the waking rows at 96
// and 192 kHz) through processBlock, each block timed on its own. A host gives a block 1.33 ms at
// 48 kHz; a long one, not the mean, is what makes it drop out. The counters are the mean and the longest block as a share of that budget (1 = the
// whole of it) in the audio thread's processor time, where in the minute the longest came, the
// longest in wall-clock time, and the blocks over a tenth and over a quarter of the budget; the
// same for a control run beside the engine in every period. For each row's longest blocks a small
// table on stderr tells what happened in them. The paced rows on an untuned system also measure the
// processor waking from its idle states between blocks (see TunedHost).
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

// What happened in one block, for the longest few of a row: the thread's page faults and the
// switches the system forced on it during the block (from getrusage around it, outside the timed
// span), the MIDI events it carried, the wavetable banks built, and what the engine counted.
struct BlockRecord
{
    double seconds = 0.0, wallSeconds = 0.0, controlSeconds = 0.0;
    int block = -1;
    long minorFaults = 0, majorFaults = 0, forcedSwitches = 0;
    int midiEvents = 0, tablesBuilt = 0;
    bool moved = false;
    BlockEvents engine;
};

// The thread's counters before a block; the difference after it goes into a record.
struct ThreadUsage
{
    rusage before {};
    int tablesBefore = 0, processorBefore = 0;

    void start()
    {
        tablesBefore = WavetableBank::buildCount();
        getrusage (RUSAGE_THREAD, &before);
        processorBefore = sched_getcpu();
    }

    void finish (BlockRecord& record) const
    {
        record.moved = sched_getcpu() != processorBefore;
        rusage after {};
        getrusage (RUSAGE_THREAD, &after);
        record.minorFaults = after.ru_minflt - before.ru_minflt;
        record.majorFaults = after.ru_majflt - before.ru_majflt;
        record.forcedSwitches = after.ru_nivcsw - before.ru_nivcsw;
        record.tablesBuilt = WavetableBank::buildCount() - tablesBefore;
    }
};

// The few longest blocks of a row, longest first, printed to stderr as a small table.
struct LongestBlocks
{
    static constexpr int kept = 5;
    std::array<BlockRecord, kept> records {};
    int count = 0;

    void offer (const BlockRecord& record)
    {
        if (count == kept && record.seconds <= records[kept - 1].seconds)
            return;
        int at = count < kept ? count++ : kept - 1;
        for (; at > 0 && records[(size_t) at - 1].seconds < record.seconds; --at)
            records[(size_t) at] = records[(size_t) at - 1];
        records[(size_t) at] = record;
    }

    // cpu, wall and ctl (the control in the same period) as shares of the budget; at: seconds into
    // the minute; flt, maj: minor and major page faults; sw: forced switches; mv: moved to another
    // processor; then what the engine counted (BlockEvents) and the wavetable banks built.
    void print (const char* row, double budget) const
    {
        std::fprintf (stderr, "%s: longest blocks\n"
                              "   cpu  wall   ctl      at s  flt maj sw mv midi keys syn stl chW chS ins mW mS  cleared set tab\n",
                      row);
        for (int i = 0; i < count; ++i)
        {
            const auto& r = records[(size_t) i];
            const auto& e = r.engine;
            std::fprintf (stderr, " %5.3f %5.3f %5.3f %9.4f %4ld %3ld %2ld %2d %4d %4d %3d %3d %3d %3d %3d %2d %2d %8d %3d %3d\n",
                          r.seconds / budget, r.wallSeconds / budget, r.controlSeconds / budget,
                          r.block * budget, r.minorFaults, r.majorFaults, r.forcedSwitches, r.moved ? 1 : 0,
                          r.midiEvents, e.keysStarted, e.synthStarted, e.synthStolen, e.chainsWoke, e.chainsSlept,
                          e.insertsEntered, e.mastersWoke, e.mastersSlept, e.lineSamplesCleared, e.settingsBuilt,
                          r.tablesBuilt);
        }
    }
};

// The control, run in every block's period beside the engine's block and timed the same way: fixed
// work with memory traffic like an engine block's. Every block reads and writes all of 8 pages
// (32 kB; an idle block touches some 20 pages of the engine, a playing one some 60, not all of each)
// and writes 512 bytes on into a ring of a megabyte, whose pages come round again every 2.7 s as the
// echo's lines do. A long block the control shares in the same period is the machine's.
struct ControlWork
{
    static constexpr std::size_t pageFloats = 1024;
    std::vector<float> state = std::vector<float> (8 * pageFloats, 0.0f);
    std::vector<float> ring = std::vector<float> (std::size_t { 1 } << 18, 0.0f);   // 1 MB
    float value = 1.0f;

    void run (int block)
    {
        for (int k = 0; k < 1000; ++k)
            value = value * 0.999f + 0.001f;
        for (auto& x : state)
            x = x * 0.5f + value;
        constexpr std::size_t written = 128;
        const std::size_t at = ((std::size_t) block * written) % ring.size();
        for (std::size_t k = 0; k < written; ++k)
            ring[at + k] = state[k] + (float) k;
        benchmark::DoNotOptimize (ring.data());
    }
};

// What a tuned audio system does about the paced rows' long blocks, for a run that asks with
// TESK_BENCH_TUNED=1 (it takes the right to: root, or an audio group's limits): the row then holds
// a request for zero wake-up latency (/dev/cpu_dma_latency), which keeps the processor out of its
// idle states between blocks, and runs at real-time priority, so that no other thread takes its
// processor in a block. Waking from those idle states is what makes a paced block long on a
// virtual machine; without the request the rows measure an untuned system.
class TunedHost
{
public:
    explicit TunedHost (bool wanted)
    {
        if (! wanted)
            return;
        latencyRequest = open ("/dev/cpu_dma_latency", O_WRONLY);
        const std::int32_t none = 0;
        if (latencyRequest >= 0 && write (latencyRequest, &none, sizeof none) != (ssize_t) sizeof none)
        {
            close (latencyRequest);
            latencyRequest = -1;
        }
        pthread_getschedparam (pthread_self(), &oldPolicy, &oldParameters);
        sched_param realtime {};
        realtime.sched_priority = 50;
        realtimePriority = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realtime) == 0;
    }

    ~TunedHost()
    {
        if (latencyRequest >= 0)
            close (latencyRequest);   // closing ends the request
        if (realtimePriority)
            pthread_setschedparam (pthread_self(), oldPolicy, &oldParameters);
    }

    TunedHost (const TunedHost&) = delete;
    TunedHost& operator= (const TunedHost&) = delete;

    void print() const
    {
        if (latencyRequest >= 0 || realtimePriority)
            std::fprintf (stderr, "   tuned: %s, %s\n", latencyRequest >= 0 ? "zero wake-up latency held" : "no latency request",
                          realtimePriority ? "real-time priority" : "ordinary priority");
    }

private:
    int latencyRequest = -1;
    bool realtimePriority = false;
    int oldPolicy = SCHED_OTHER;
    sched_param oldParameters {};
};

// Runs one block's work, timed as the rows time it, and notes it in the row's times; returns the
// record of the block, the engine's part still to be filled in.
template <typename Work>
BlockRecord timeBlock (BlockTimes& times, int block, Work&& work)
{
    ThreadUsage usage;
    usage.start();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadSeconds();
    work();
    const double cpu = threadSeconds() - cpuStart;
    const auto end = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double> (end - start).count();
    times.add (cpu, wall, block);
    BlockRecord record;
    usage.finish (record);
    record.seconds = cpu;
    record.wallSeconds = wall;
    record.block = block;
    return record;
}

void report (benchmark::State& state, const BlockTimes& times, const BlockTimes& control, const LongestBlocks& longestBlocks,
             const char* row)
{
    const double budget = times.budget;
    state.counters["mean"] = times.total / times.blocks / budget;
    state.counters["longest"] = times.longest / budget;
    state.counters["longest_at_s"] = times.longestAt;
    state.counters["longest_wall"] = times.longestWall / budget;
    state.counters["over_tenth"] = times.overTenth;
    state.counters["over_quarter"] = times.overQuarter;
    state.counters["control_longest"] = control.longest / budget;
    state.counters["control_over_quarter"] = control.overQuarter;
    state.SetLabel ("block time as a share of the 64-sample budget");
    longestBlocks.print (row, budget);
    std::fprintf (stderr, "   control beside it: longest %5.3f at %.4f s, %d over a tenth, %d over a quarter\n",
                  control.longest / budget, control.longestAt, control.overTenth, control.overQuarter);
}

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
void runMinute (benchmark::State& state, const char* row, bool playing, bool everyPatch = false, bool paced = false,
                bool waking = false)
{
    const double sampleRate = waking ? (double) state.range (0) : rate;
    const int blocks = (int) (60.0 * sampleRate) / blockSize;
    const Phrase phrase;
    BlockTimes times { blockSize / sampleRate }, controlTimes { blockSize / sampleRate };
    int echoWakes = 0, reverbWakes = 0;
    double longestWake = 0.0;
    LongestBlocks longestBlocks;
    ControlWork control;
    const TunedHost tuned (paced && std::getenv ("TESK_BENCH_TUNED") != nullptr);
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
            // The control runs before the block in one period and after it in the next, so that
            // neither always comes first after the wait.
            double controlSeconds = 0.0;
            auto runControl = [&] { controlSeconds = timeBlock (controlTimes, b, [&] { control.run (b); }).seconds; };
            if (b % 2 == 0)
                runControl();
            auto record = timeBlock (times, b, [&] { processor->processBlock (buffer, midi); });
            if (b % 2 != 0)
                runControl();
            record.controlSeconds = controlSeconds;
            record.midiEvents = midi.getNumEvents();
            record.engine = processor->engine.events;
            longestBlocks.offer (record);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            if (waking)
                wake.watch (processor->engine, b, record.seconds);
        }
        next = 0;
        echoWakes += wake.echoWakes;
        reverbWakes += wake.reverbWakes;
        longestWake = std::max (longestWake, wake.longestWake);
    }
    report (state, times, controlTimes, longestBlocks, row);
    if (waking)
    {
        state.counters["echo_woken_clearing"] = echoWakes;
        state.counters["reverb_woken_clearing"] = reverbWakes;
        state.counters["longest_waking"] = longestWake / times.budget;
    }
    tuned.print();
}

void BM_BlockTimesIdle (benchmark::State& state) { runMinute (state, "BM_BlockTimesIdle", false); }
void BM_BlockTimesPlaying (benchmark::State& state) { runMinute (state, "BM_BlockTimesPlaying", true); }
void BM_BlockTimesEveryPatch (benchmark::State& state) { runMinute (state, "BM_BlockTimesEveryPatch", true, true); }
void BM_BlockTimesPacedIdle (benchmark::State& state) { runMinute (state, "BM_BlockTimesPacedIdle", false, false, true); }
void BM_BlockTimesPacedPlaying (benchmark::State& state) { runMinute (state, "BM_BlockTimesPacedPlaying", true, false, true); }
void BM_BlockTimesWakeJustAfterSleep (benchmark::State& state)
{
    runMinute (state, state.range (0) == 96000 ? "BM_BlockTimesWakeJustAfterSleep/96000" : "BM_BlockTimesWakeJustAfterSleep/192000",
               false, false, false, true);
}
} // namespace

BENCHMARK (BM_BlockTimesIdle)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesPlaying)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesEveryPatch)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesPacedIdle)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesPacedPlaying)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlockTimesWakeJustAfterSleep)->Arg (96000)->Arg (192000)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
